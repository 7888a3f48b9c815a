#include "update/RunTexts.h"

#include "ui/Catalogue.h"

namespace zarvo {

std::string RunStatusText(RunState state, int percent, unsigned secondsLeft) {
  const std::string seconds = std::to_string(secondsLeft);
  switch (state) {
    case RunState::Idle: return {};
    case RunState::Checking: return Tr("Checking the image");
    case RunState::Switching: return Tr("Asking the controller into its update mode");
    case RunState::Waiting:
      return Tr("Waiting for the controller in its update mode: {seconds} s left", {{"seconds", seconds}});
    case RunState::Erasing: return Tr("Erasing; do not unplug the controller");
    case RunState::Writing:
      return Tr("Writing {percent} %; do not unplug the controller", {{"percent", std::to_string(percent)}});
    case RunState::Verifying: return Tr("Checking what was written");
    case RunState::Finishing: return Tr("Finishing the update");
    case RunState::Restarting:
      return Tr("Waiting for the controller to restart: {seconds} s left", {{"seconds", seconds}});
    case RunState::Confirming: return Tr("Asking the controller its version");
    case RunState::Confirmed: return Tr("Confirmed");
    case RunState::NotConfirmed: return Tr("Written; not confirmed");
    case RunState::Refused: return Tr("Not updated: the image does not fit this controller");
    case RunState::Failed: return Tr("The update failed");
    case RunState::Stopped: return Tr("Stopped");
  }
  return {};
}

std::string RetryStatusText(const RunRetry& retry) {
  return Tr("Chunk {chunk} not confirmed, trying again ({attempt} of {attempts})",
            {{"chunk", std::to_string(retry.chunk)},
             {"attempt", std::to_string(retry.attempt)},
             {"attempts", std::to_string(retry.attempts)}});
}

std::string HoldsText(ControllerHolds holds) {
  switch (holds) {
    case ControllerHolds::Unchanged: return Tr("The controller is unchanged.");
    case ControllerHolds::LoaderIntact: return Tr("The controller waits in its update mode; nothing was erased.");
    case ControllerHolds::LoaderErased:
      return Tr("The controller waits in its update mode with its firmware erased: update it again.");
    case ControllerHolds::NewImage: return Tr("The controller runs the new firmware.");
    case ControllerHolds::Unknown: return Tr("The controller's state is unknown: plug it in again and look.");
  }
  return {};
}

std::string EndStatusText(const RunResult& result) {
  const TrArg version{"version", result.versionAfter};
  switch (result.end) {
    case RunEnd::Success: return Tr("Confirmed: the controller reports {version}", {version});
    case RunEnd::NotConfirmed:
      if (result.unconfirmed == RunResult::Unconfirmed::BackInLoader)
        return Tr("Written; not confirmed: it came back in its update mode");
      if (result.unconfirmed == RunResult::Unconfirmed::NoVersion)
        return Tr("Written; not confirmed: it did not report its version");
      if (result.versionAfter.empty())
        return Tr("Written; not confirmed: it did not come back within {seconds} s",
                  {{"seconds", std::to_string(kConfirmDeadline / 1000)}});
      return Tr("Written; not confirmed: it reports {version}", {version});
    default: break;
  }
  return Tr("{end}. {holds}", {{"end", RunStatusText(EndStateOf(result), 0, 0)}, {"holds", HoldsText(result.holds)}});
}

std::string VersionBoxText(ControllerHolds holds, bool present) {
  if (!present) return Tr("not connected");
  if (holds == ControllerHolds::LoaderIntact || holds == ControllerHolds::LoaderErased) return Tr("in its update mode");
  return {};
}

std::string ReasonText(const RunResult& result) {
  return result.chain.empty() ? result.reason : Tr(result.chain.front());
}

std::string FailureDetails(const RunResult& result) {
  std::string details;
  for (std::size_t i = 0; i < result.chain.size(); ++i)
    details += (i == 0 ? "" : std::string(2 * i, ' ') + "\u2190 ") + Tr(result.chain[i]) + "\n";
  if (result.chain.empty() && !result.reason.empty()) details += result.reason + "\n";
  if (!result.systemReason.empty()) details += Tr("System: {reason}", {{"reason", result.systemReason}}) + "\n";
  // A controller that came back and answered is not of unknown state: it
  // runs what reports that version.
  if (result.end == RunEnd::NotConfirmed && !result.versionAfter.empty())
    details += Tr("The controller came back and reports {version}: update it again.", {{"version", result.versionAfter}});
  else
    details += HoldsText(result.holds);
  details += "\n" + Tr("Code: {code}", {{"code", std::string(RunEndCode(result.end))}});
  return details;
}

}  // namespace zarvo
