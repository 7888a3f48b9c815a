#pragma once
// The loader's request frame and the test that an input report is its answer.
//
// command_frame, 64 bytes, little-endian:
//   0 marker 0x05 | 1 command(16) | 3 argument(16)=0 | 5 length(16) <= 46
//   7 crc(16) CRC-16 of the carried payload, or 0 | 9 size(32) | 13 address(32)
//  17 payload, at most 46 bytes (byte 63 is never used)
// command_response, the 64 data bytes of an input report:
//   0 prefix 0x00 | 1 marker 0x05 | 2 status(16)=0 | 4 command echo(16)
//   6..17 not examined | 18 payload
#include <array>
#include <cstdint>

#include "wire/ByteOrder.h"

namespace zarvo {

inline constexpr std::size_t kFrameSize = 64;
inline constexpr std::size_t kFrameHeaderSize = 17;
inline constexpr std::size_t kMaxPayload = 46;
inline constexpr std::size_t kResponsePayloadOffset = 18;
inline constexpr std::uint8_t kFrameMarker = 0x05;

struct command_frame {
  std::uint16_t command = 0;
  std::uint16_t length = 0;
  std::uint16_t crc = 0;
  std::uint32_t size = 0;
  std::uint32_t address = 0;
  std::array<std::uint8_t, kMaxPayload> payload{};
  std::size_t carried = 0;  // payload bytes actually carried (0 when none supplied)

  std::array<std::uint8_t, kFrameSize> Encode() const;
};

// Builds a frame as SendCommand does: length capped at 46, payload copied when
// given, CRC over the carried bytes when asked for.
command_frame BuildFrame(std::uint16_t command, std::uint32_t address, std::uint32_t size, const std::uint8_t* payload,
                         std::size_t length, bool withCrc);

// The inverse of Encode, for the controller's side: the header fields, and
// as carried the bytes `length` names (capped at 46; what follows is stale).
command_frame DecodeFrame(ByteSpan frame);

// A loader's answer to `command`: marker, status, echo and up to 46 payload
// bytes at offset 18; bytes 6-17 carry the payload length, which the tool
// does not examine.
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
