#pragma once
// The spelling of a simulated controller and its faults on a command line:
//
//   KIND[:fault[=value]]...      KindC:refuse-chunk=5, KindE:never-back, G:late-return=15s
//
// KIND is an identity (KindA ... KindG, KindU, or the letter alone). Chunks
// are counted from 0, as the programs' messages name them ("chunk 5 at
// 0x08014..."), and afresh in every transfer (each run erases first), so a
// fault at a chunk strikes that chunk in every run. Times carry their unit:
// 800ms, 15s.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "hid/Identity.h"
#include "sim/SimController.h"
#include "sim/SimFaults.h"

namespace zarvo {

// How long a controller that drops off at unplug-at=N stays away before it
// is plugged in again (in the role it had), so that a window can try again.
inline constexpr Millis kUnplugReplugAfterMs = 3000;

struct SimSpelling {
  DeviceKind kind = DeviceKind::C;
  std::vector<SimFault> faults{};
  std::optional<Millis> reenumerationMs{};  // late-return
  bool busy = false;                        // another program holds its lock
  bool deniesOpen = false;                  // access-denied
  bool keepsVersion = false;                // keep-version
  std::optional<Millis> arriveAtMs{};       // arrive-at: plugged in then, not at the start
  std::optional<Millis> pullOutAtMs{};      // pull-out-at: pulled out for good then
};

// Reads one spelling; on a mistake gives nullopt and says why in *error,
// naming the faults there are when the fault is unknown.
std::optional<SimSpelling> ParseSimSpelling(std::string_view text, std::string* error);

// A controller of the spelling's identity with its faults (busy aside: that is
// another program's lock, which the one who plugs it in takes).
SimControllerConfig SimConfigFor(const SimSpelling& spelling);

// The faults as --help lists them: one line each, "name[=VALUE]  what it does",
// each line starting with indent.
std::string SimFaultHelp(std::string_view indent);

}  // namespace zarvo
