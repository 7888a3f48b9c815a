/*
 * Translates the end of a run into an exit code, JSON fields and sentences for the user. The
 * functions keep no state: each works from the RunResult or the flags it is given, so they can be
 * called in any order.
 */
#include "cli/RunOutcome.h"

#include "update/Run.h"

namespace zarvo::cli {

// NotConfirmed is the one end that needs a second field: NotBack exits like NotReturned, the other
// values like a controller failure. Without a default label, compilers that warn about unhandled
// enumerators point here when RunEnd grows.
int ExitCodeOf(const RunResult& result) {
  switch (result.end) {
    case RunEnd::Success: return kExitOk;
    case RunEnd::ImageRefused:
    case RunEnd::NoImage: return kExitImageRefused;
    case RunEnd::FileProblem: return kExitCannotRead;
    case RunEnd::NoController:
    case RunEnd::AccessDenied: return kExitNoController;
    case RunEnd::NotConfirmed:
      return result.unconfirmed == RunResult::Unconfirmed::NotBack ? kExitNotReturned : kExitControllerFailed;
    case RunEnd::NotReturned:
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

std::string UnconfirmedText(const RunResult& result) {
  using Unconfirmed = RunResult::Unconfirmed;
  switch (result.unconfirmed) {
    // Integer division drops part seconds: 15000 reads as 15 s, 1500 would read as 1 s.
    case Unconfirmed::NotBack: return "it did not come back within " + std::to_string(kConfirmDeadline / 1000) + " s";
    case Unconfirmed::BackInLoader: return "it came back in its loader";
    case Unconfirmed::NoVersion: return "it did not report its version";
    case Unconfirmed::OtherVersion: return "it reports " + result.versionAfter;
    case Unconfirmed::No: break;
  }
  return result.reason;
}

std::string ReasonForUser(const RunResult& result, bool refusedBeforeSending) {
  // The advice fits only a controller left in its loader without a written image; otherwise the
  // reason stands alone.
  if (result.Written() || !result.inLoader || result.end == RunEnd::NotReturned) return result.reason;
  // A controller found in its loader has no application to go back to.
  return result.reason +
         (refusedBeforeSending
              ? " (the controller was found in its loader and stays there: update it with an image made for it)"
              : " (the controller stays in its loader: run the same command again)");
}

// Sets confirmed and version on every call, version as null when empty, while holds is added only
// on failure. Other fields already in event are kept.
void AddControllerFields(nlohmann::json& event, const RunResult& result) {
  event["confirmed"] = result.Ok();
  event["version"] = result.versionAfter.empty() ? nlohmann::json() : nlohmann::json(result.versionAfter);
  if (!result.Ok()) event["holds"] = ControllerHoldsCode(result.holds);
}

// The flags matter only for LoaderIntact and Unknown; the other states settle the text by
// themselves.
std::string StateAfterStop(ControllerHolds holds, bool switched, bool askedByHand, bool written) {
  switch (holds) {
    case ControllerHolds::Unchanged: return "nothing was sent that changes the controller";
    case ControllerHolds::LoaderIntact:
      // Found in its loader, nothing erased: it is as the run found it.
      if (!switched && !askedByHand) return "nothing was sent that changes the controller (it stays in its loader)";
      return "the controller stays in its loader: run the same command again";
    case ControllerHolds::LoaderErased:
      return "the controller stays in its loader, its firmware erased: run the same command again";
    case ControllerHolds::NewImage: return "the controller holds the new firmware";
    case ControllerHolds::Unknown: break;
  }
  // Tested before askedByHand, since both can be true: Unknown with both set must report the
  // written image, not that nothing was sent.
  if (written) return "the image was written; the controller may still be restarting with it (`list` shows its version)";
  // Nobody asked this controller to switch: it is where the user put it.
  if (askedByHand)
    return "nothing was sent that changes the controller (if it was put into its loader by hand, run the same "
           "command again)";
  return "the controller may be restarting in its loader: run the same command again";
}

}  // namespace zarvo::cli
