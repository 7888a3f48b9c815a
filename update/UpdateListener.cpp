#include "update/UpdateListener.h"

namespace zarvo {

std::string_view RunEndCode(RunEnd end) {
  switch (end) {
    case RunEnd::Success: return "ok";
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
  }
  return "failed";
}

std::string_view PhaseCode(Phase phase) {
  switch (phase) {
    case Phase::Checking: return "checking";
    case Phase::Switching: return "switching";
    case Phase::Waiting: return "waiting";
    case Phase::Erasing: return "erasing";
    case Phase::Writing: return "writing";
    case Phase::Verifying: return "verifying";
    case Phase::Finishing: return "finishing";
    case Phase::Done: return "done";
  }
  return "";
}

}  // namespace zarvo
