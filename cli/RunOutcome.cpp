#include "cli/RunOutcome.h"

namespace zarvo::cli {

int ExitCodeOf(RunEnd end) {
  switch (end) {
    case RunEnd::Success: return kExitOk;
    case RunEnd::ImageRefused:
    case RunEnd::NoImage: return kExitImageRefused;
    case RunEnd::FileProblem: return kExitCannotRead;
    case RunEnd::NoController:
    case RunEnd::AccessDenied: return kExitNoController;
    case RunEnd::NotReturned:
    case RunEnd::NotConfirmed:  // the same one of a later run, when it did not come back
    case RunEnd::Busy: return kExitNotReturned;
    case RunEnd::NoAnswer:
    case RunEnd::ControllerRefused:
    case RunEnd::BadAnswer:
    case RunEnd::VerifyFailed:
    case RunEnd::Gone:
    case RunEnd::Stopped: return kExitControllerFailed;
  }
  return kExitControllerFailed;
}

// What a stop at this phase leaves the controller in, and what to do.
std::string StateAfterStop(std::optional<RunState> phase, bool switched) {
  // The run checks its image again once the loader has come: a stop then
  // leaves the controller in the loader that this run asked it into.
  if ((!phase || *phase == RunState::Checking) && !switched) return "nothing was sent that changes the controller";
  if (*phase == RunState::Switching || *phase == RunState::Waiting)
    return "the controller may be restarting in its loader: run the same command again";
  return "the controller stays in its loader: run the same command again";
}

}  // namespace zarvo::cli
