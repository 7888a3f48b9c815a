#pragma once
// The operations on a controller: loader commands (command_frame exchanges,
// each with its own pauses, reads and re-sends) and the vendor reports for a
// controller in application mode. All synchronous; every pause goes through
// the clock and every read waits at most the channel's read time-out.
#include <array>
#include <cstdint>

#include "base/Clock.h"
#include "hid/Hid.h"
#include "protocol/CommandFrame.h"

namespace zarvo {

namespace cmd {
inline constexpr std::uint16_t kWriteData = 2;
inline constexpr std::uint16_t kWriteImage = 3;
inline constexpr std::uint16_t kErase = 4;
inline constexpr std::uint16_t kReadMemory = 5;
inline constexpr std::uint16_t kFinish = 7;
inline constexpr std::uint16_t kReadInfo = 8;
inline constexpr std::uint8_t kUfwLayout = 193;
inline constexpr std::uint8_t kUfwSaveHead = 194;
inline constexpr std::uint8_t kUfwChecksum = 195;
}  // namespace cmd

// Retry policy, next to the operations it governs.
inline constexpr int kReadInfoReads = 5;
inline constexpr int kWriteMemoryReads = 20;
inline constexpr int kEraseRangeReads = 3;
inline constexpr Millis kEraseRangeFirstPause = 1000;
inline constexpr Millis kEraseRangeRetryPause = 200;
inline constexpr Millis kFinishPause = 2000;
// Erasing one flash block takes up to about 2 s on real parts. Without a bound
// a loader that never confirms (or a stream of stray reports) would keep the
// worker reading for ever.
inline constexpr Millis kEraseBlockDeadline = 10000;

class CProtocol {
 public:
  CProtocol(CHid& hid, IClock& clock) : m_Hid(hid), m_Clock(clock) {}

  CHid& Hid() { return m_Hid; }
  IClock& Clock() { return m_Clock; }

  // Frame level.
  bool SendCommand(std::uint16_t command, std::uint32_t address, std::uint32_t size, const std::uint8_t* payload,
                   std::size_t length, FrameOptions options = {});
  // One read: the answer, or what came instead.
  CommandOutcome ReadResponse(std::uint16_t command);
  // Copies min(count, 46) bytes of the accepted answer's payload.
  void TakePayload(std::uint8_t* dest, std::size_t count) const;

  // Loader commands. Each ends Answered, or with the outcome of its reads
  // that tells most about the controller.
  CommandOutcome EraseRange(std::uint32_t address, std::uint32_t size);
  // NotSent when the channel did not take the frame: the block update then
  // goes on, but it never writes after an erase that was sent and not confirmed.
  CommandOutcome EraseBlock(std::uint32_t address, std::uint32_t size);
  CommandOutcome ReadInfo(std::uint8_t* dest, std::size_t count);
  // ReadInfo for the loader's product code alone, the first field of its
  // answer; `productCode` is set only when the loader answered.
  CommandOutcome ReadProductCode(std::uint32_t& productCode);
  CommandOutcome ReadMemory(std::uint8_t* dest, std::size_t count, std::uint32_t address);
  // Image: a chunk of the image's payload; Data: anything else (the version word).
  enum class WriteCommand { Data, Image };
  CommandOutcome WriteMemory(const std::uint8_t* data, std::uint32_t address, std::size_t count, std::uint32_t size,
                             WriteCommand write);
  CommandOutcome WriteVersionWord(std::uint32_t versionWord, std::uint32_t address);
  CommandOutcome FinishUpdate();
  CommandOutcome UfwCommand(std::uint8_t command, const std::uint8_t* payload, std::size_t payloadLength,
                            std::uint32_t address, std::uint32_t size, std::uint8_t* dest, std::size_t count,
                            Millis pauseMs);

  // Vendor reports: 1 when the channel took the report, -1 (0 for
  // LoaderSwitchRequest) otherwise.
  int PadVersionRequest();
  int UfwSwitchRequest();
  int AppVersionRequest();
  int LoaderSwitchRequest();
  void VersionPoll();

  // Every read of the protocol, version query included, lands here: one
  // buffer for the whole protocol, so each operation copies what it needs out
  // of it before it reads again, and a read that fails leaves the last report
  // in place. Protocol operations never overlap (one worker or the version
  // query at a time), which is what makes one buffer enough.
  std::array<std::uint8_t, command_response::kSize> responseBuffer{};

 private:
  // An exchange that ended without an answer, with the system's reason when
  // its frame did not go out.
  CommandOutcome Lost(Exchange exchange) const;
  CommandOutcome ReadOrInfo(std::uint16_t code, std::uint8_t* dest, std::size_t count, std::uint32_t address);
  int SendPadReport(std::uint8_t request);
  int Send81Report(std::uint8_t request, std::uint8_t argument);

  CHid& m_Hid;
  IClock& m_Clock;
};

}  // namespace zarvo
