#pragma once
// The window's status line under the bar, in the user's language: what the
// run does now (phase, percentage, time left, a chunk sent again) and, once
// it has ended, how it ended and what the controller holds. Also the version
// box's text for a controller whose version is no longer what it showed.
// Same language rule as LoadUiText.
#include <cstdint>
#include <string>

#include "update/Run.h"
#include "update/UpdateListener.h"

namespace zarvo {

// The line while the run is in `state`; percent is the share written
// (Writing), secondsLeft the time left of a wait (Waiting, Restarting).
std::string RunStatusText(RunState state, int percent, unsigned secondsLeft);
// A chunk not confirmed that goes again.
std::string RetryStatusText(const RunRetry& retry);
// The end: "Confirmed: the controller reports v2.05", "Failed: ...".
std::string EndStatusText(const RunResult& result);
// What the controller holds, as a sentence for a box or the status line.
std::string HoldsText(ControllerHolds holds);
// The version box after a run that left the controller other than it showed
// it: "in its update mode", "not connected"; empty when its version stands.
std::string VersionBoxText(ControllerHolds holds, bool present);
// What failed, in a line in the user's language: the first step of the
// chain, or the English reason where there is none.
std::string ReasonText(const RunResult& result);
// The "Details" part of a failure box: the chain of steps, the system's
// reason and what the controller holds.
std::string FailureDetails(const RunResult& result);

}  // namespace zarvo
