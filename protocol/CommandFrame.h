#pragma once
// The loader's request frame (command_frame) and its answer (command_response):
// their layouts, the frame's encoder and decoder, the answer's builder and the
// test that an input report is the answer. All fields are little-endian.
#include <array>
#include <cstdint>
#include <string>

#include "wire/ByteOrder.h"
#include "wire/Field.h"

namespace zarvo {

struct command_frame {
  // 64 bytes, the bytes after report ID 0x00.
  struct Layout {
    using marker = FixedField<0, 1, 0x05>;
    using command = LeField<1, 2>;
    using argument = FixedField<3, 2, 0>;
    using length = LeField<5, 2>;  // capped at 46; set even when no payload is carried
    using crc = LeField<7, 2>;     // CRC-16 of the carried payload, or 0
    using size = LeField<9, 4>;
    using address = LeField<13, 4>;
    using payload = BytesField<17, 46>;
    // There is room for a 47th payload byte, but loaders take at most 46.
    using unused = BytesField<63, 1>;
    static constexpr std::size_t kSize = 64;
  };

  std::uint16_t command = 0;
  std::uint16_t length = 0;
  std::uint16_t crc = 0;
  std::uint32_t size = 0;
  std::uint32_t address = 0;
  std::array<std::uint8_t, Layout::payload::kWidth> payload{};
  std::size_t carried = 0;  // payload bytes actually carried (0 when none supplied)

  std::array<std::uint8_t, Layout::kSize> Encode() const;
};

// The 64 data bytes of an input report that answers a frame. Every field sits
// one byte later than in the request: the answer starts with a zero prefix.
struct command_response {
  using prefix = FixedField<0, 1, 0x00>;
  using marker = FixedField<1, 1, 0x05>;
  using status = LeField<2, 2>;         // 0: carried out
  using command = LeField<4, 2>;        // the echo of the request's command
  using payloadLength = LeField<6, 2>;  // not examined by the tool
  using notExamined = BytesField<8, 10>;
  using payload = BytesField<18, 46>;
  static constexpr std::size_t kSize = 64;
};

namespace frame_layout_checks {
using F = command_frame::Layout;
using R = command_response;
static_assert(Tiles<F::kSize, F::marker, F::command, F::argument, F::length, F::crc, F::size, F::address, F::payload,
                    F::unused>);
static_assert(Tiles<R::kSize, R::prefix, R::marker, R::status, R::command, R::payloadLength, R::notExamined,
                    R::payload>);
static_assert(F::payload::kWidth == R::payload::kWidth, "an answer carries as much as a request");
}  // namespace frame_layout_checks

inline constexpr std::size_t kFrameSize = command_frame::Layout::kSize;
inline constexpr std::size_t kFrameHeaderSize = command_frame::Layout::payload::kOffset;
inline constexpr std::size_t kMaxPayload = command_frame::Layout::payload::kWidth;

// How a frame goes out. Loaders check a CRC only on the commands that ask for
// one, and read the write commands as whole frames; every other frame goes as
// its header and the bytes it carries.
struct FrameOptions {
  bool withCrc = false;     // the CRC-16 of the carried bytes, else 0
  bool wholeFrame = false;  // all 64 bytes, else the header and the carried bytes
};

// Builds a frame as SendCommand does: length capped at 46, payload copied when
// given, CRC over the carried bytes when asked for (wholeFrame changes only
// how much of it is written).
command_frame BuildFrame(std::uint16_t command, std::uint32_t address, std::uint32_t size, const std::uint8_t* payload,
                         std::size_t length, FrameOptions options = {});

// The inverse of Encode, for the controller's side: the header fields, and
// as carried the bytes `length` names (capped at 46; what follows is stale).
command_frame DecodeFrame(ByteSpan frame);

// A loader's answer to `command`: marker, status, echo, the payload length
// and up to 46 payload bytes.
std::array<std::uint8_t, kFrameSize> BuildAnswer(std::uint16_t command, std::uint16_t status, ByteSpan payload);

// How one exchange with a loader ended.
enum class Exchange {
  Answered,      // the answer to the command, status 0
  NoAnswer,      // no report came within the read time-out
  Refused,       // the answer came with an error status
  OtherCommand,  // a frame that answers another command
  NotAFrame,     // a report that is no loader frame (pad state, noise)
  Gone,          // the device has gone
  NotSent,       // the channel did not take the frame
};

struct CommandOutcome {
  Exchange exchange = Exchange::NoAnswer;
  std::uint16_t status = 0;  // Refused: the status the loader gave
  std::uint16_t echo = 0;    // OtherCommand: the command it answered
  // NotSent, Gone: what the system said, where it said anything.
  std::string systemReason;
  bool Ok() const { return exchange == Exchange::Answered; }
  explicit operator bool() const { return Ok(); }
};

// Of two outcomes of the same operation, the one that tells more about the
// controller: gone, then a status, then a wrong answer, then silence.
CommandOutcome MoreTelling(const CommandOutcome& a, const CommandOutcome& b);

// The acceptance test, in this order: prefix 0x00, marker 0x05, status 0, echo.
CommandOutcome ClassifyAnswer(ByteSpan response, std::uint16_t command);
bool IsAnswerTo(ByteSpan response, std::uint16_t command);

}  // namespace zarvo
