#include "update/UpdateListener.h"

namespace zarvo {

std::string_view RunEndCode(RunEnd end) {
  switch (end) {
    case RunEnd::Success: return "ok";
    case RunEnd::NotConfirmed: return "not-confirmed";
    case RunEnd::ImageRefused: return "image-refused";
    case RunEnd::NoImage: return "no-image";
    case RunEnd::FileProblem: return "file-problem";
    case RunEnd::NoController: return "no-controller";
    case RunEnd::AccessDenied: return "access-denied";
    case RunEnd::NoAnswer: return "no-answer";
    case RunEnd::ControllerRefused: return "controller-refused";
    case RunEnd::BadAnswer: return "bad-answer";
    case RunEnd::VerifyFailed: return "verify-failed";
    case RunEnd::Gone: return "gone";
    case RunEnd::NotReturned: return "not-back";
    case RunEnd::Busy: return "busy";
    case RunEnd::Stopped: return "stopped";
    case RunEnd::BrokeOff: return "broke-off";
  }
  return "failed";
}

std::string_view RunStateCode(RunState state) {
  switch (state) {
    case RunState::Idle: return "idle";
    case RunState::Checking: return "checking";
    case RunState::Switching: return "switching";
    case RunState::Waiting: return "waiting";
    case RunState::Erasing: return "erasing";
    case RunState::Writing: return "writing";
    case RunState::Verifying: return "verifying";
    case RunState::Finishing: return "finishing";
    case RunState::Restarting: return "restarting";
    case RunState::Confirming: return "confirming";
    case RunState::Confirmed: return "confirmed";
    case RunState::NotConfirmed: return "not-confirmed";
    case RunState::Refused: return "refused";
    case RunState::Failed: return "failed";
    case RunState::Stopped: return "stopped";
  }
  return "";
}

std::string_view ControllerHoldsCode(ControllerHolds holds) {
  switch (holds) {
    case ControllerHolds::Unchanged: return "unchanged";
    case ControllerHolds::LoaderIntact: return "loader";
    case ControllerHolds::LoaderErased: return "loader-erased";
    case ControllerHolds::NewImage: return "new-image";
    case ControllerHolds::Unknown: return "unknown";
  }
  return "unknown";
}

RunState EndStateOf(const RunResult& result) {
  switch (result.end) {
    case RunEnd::Success: return RunState::Confirmed;
    case RunEnd::NotConfirmed: return RunState::NotConfirmed;
    case RunEnd::Stopped: return RunState::Stopped;
    case RunEnd::ImageRefused:
    case RunEnd::NoImage:
      // A refusal that comes after the erase (the file changed, a layout
      // check of a later step) is a failure: the controller was touched.
      return result.holds == ControllerHolds::LoaderErased ? RunState::Failed : RunState::Refused;
    default: return RunState::Failed;
  }
}

std::vector<std::string> EnglishChain(const RunResult& result) {
  std::vector<std::string> chain;
  for (const TrMessage& step : result.chain) chain.push_back(step.English());
  return chain;
}

}  // namespace zarvo
