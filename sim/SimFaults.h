#pragma once
// Faults a simulated controller can be told to commit, one row each. A row
// counts the requests that match it (a command, or every request) and fires on
// the nth of them and, with count > 1, on the ones after; count 0 keeps it
// firing from the nth on. Rows are independent: several may fire on one request.
#include <cstdint>
#include <optional>

#include "base/Clock.h"
#include "protocol/VendorReports.h"

namespace zarvo {

// The codes a fault row matches. A loader frame matches by its command word;
// a vendor report in application mode by its request byte.
namespace simreq {
inline constexpr std::uint16_t kVersion = vendor::kVersionRequest;  // PadVersionRequest, AppVersionRequest
inline constexpr std::uint16_t kUfwSwitch = vendor::kUfwSwitch;
inline constexpr std::uint16_t kLoaderSwitch = vendor::kLoaderSwitch;
inline constexpr std::uint16_t kVersionPoll = vendor::kVersionPoll;
inline constexpr std::uint16_t kWriteImage = 3;  // a chunk of an image, in both loaders
inline constexpr std::uint16_t kErase = 4;       // a range (standard loader) or blocks (UFW loader)
}  // namespace simreq

enum class SimFaultKind {
  LoseAnswer,   // the request is carried out, its answer never reaches the host
  ErrorStatus,  // the request is not carried out; the answer carries `status` (loader frames)
  WrongEcho,    // the answer echoes `echo` (or the command + 1) instead of the command (loader frames)
  StrayReport,  // an input report that answers nothing arrives just before the answer
  LateAnswer,   // the answer leaves `delayMs` later than it would
  LeaveBus,     // the controller drops off the bus on receiving the request, without carrying it
                // out; it comes back after `returnAfterMs`, or never when that is 0
  NeverReturn,  // the nth time it leaves to switch role, it does not come back
  ReturnAs,     // the nth time it comes back after a switch, it presents vendorId/productId
};

struct SimFault {
  SimFaultKind kind = SimFaultKind::LoseAnswer;
  int nth = 1;  // 1-based; NeverReturn and ReturnAs count role switches (switch requests,
                // hand entries, finishes) instead of requests, and ignore `command`
  std::optional<std::uint16_t> command{};  // only requests with this code count; none = every request
  int count = 1;                         // 0 = every match from the nth on
  std::uint16_t status = 0x00EE;
  std::optional<std::uint16_t> echo{};
  Millis delayMs = 300;  // longer than the tool's 200 ms read time-out
  Millis returnAfterMs = 0;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // Counts afresh at every erase request: with `command` a chunk write, nth
  // then names a chunk of each transfer, in whichever run it comes.
  bool perTransfer = false;
};

}  // namespace zarvo
