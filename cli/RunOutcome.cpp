/*
 * Translates the end of a run into an exit code, sentences and JSON fields. The functions keep no
 * state: apart from the user's language, their answers follow from the arguments. Reasons travel
 * as an English text for JSON and traces beside a shown text for people, and ReasonForUser extends
 * both alike. UnconfirmedText falls back on CoreReasonShown when the result names no particular
 * cause.
 */
#include "cli/RunOutcome.h"

#include "app/UpdateDlg.h"
#include "ui/FailureTexts.h"
#include "update/Run.h"

namespace zarvo::cli {

int ExitCodeOf(const RunResult& result) {
  switch (result.end) {
    case RunEnd::Success: return kExitOk;
    case RunEnd::ImageRefused:
    case RunEnd::NoImage: return kExitImageRefused;
    case RunEnd::FileProblem: return kExitCannotRead;
    case RunEnd::NoController:
    case RunEnd::AccessDenied: return kExitNoController;
    case RunEnd::NotConfirmed:
      // The one end that needs a second field: a controller that stayed away counts like
      // NotReturned, one that came back wrong counts as a failure of the controller.
      return result.unconfirmed == RunResult::Unconfirmed::NotBack ? kExitNotReturned : kExitControllerFailed;
    case RunEnd::NotReturned:
    case RunEnd::Busy: return kExitNotReturned;
    case RunEnd::NoAnswer:
    case RunEnd::ControllerRefused:
    case RunEnd::BadAnswer:
    case RunEnd::VerifyFailed:
    case RunEnd::Gone:
    case RunEnd::Stopped:
    case RunEnd::BrokeOff: return kExitControllerFailed;
  }
  // An end the switch does not list counts as a failure, so it can't pass for success in a script.
  return kExitControllerFailed;
}

std::string UnconfirmedText(const RunResult& result) {
  using Unconfirmed = RunResult::Unconfirmed;
  switch (result.unconfirmed) {
    case Unconfirmed::NotBack:
      // The deadline is in milliseconds and the division drops the remainder: 15000 reads as 15 s,
      // while 15900 would too.
      return Tr("it did not come back within {seconds} s", {{"seconds", std::to_string(kConfirmDeadline / 1000)}});
    case Unconfirmed::BackInLoader: return Tr("it came back in its loader");
    case Unconfirmed::NoVersion: return Tr("it did not report its version");
    case Unconfirmed::OtherVersion: return Tr("it reports {version}", {{"version", result.versionAfter}});
    case Unconfirmed::No: break;
  }
  return CoreReasonShown(result);
}

std::string CoreReasonShown(const RunResult& result) {
  return ShowsEnglishDetails() ? result.reason : LoadFailureReason(FailureReasonOf(result));
}

Said ReasonForUser(const RunResult& result, const std::string& shown, bool refusedBeforeSending) {
  // Advice about the loader fits only a controller that was in it and did not get the whole image.
  // After NotReturned it is not known to be there, so the reason stays as it is.
  if (result.Written() || !result.inLoader || result.end == RunEnd::NotReturned) return {result.reason, shown};
  // A controller found in its loader has no application to go back to.
  const Said next =
      refusedBeforeSending
          ? Say(TrMark("the controller was found in its loader and stays there: update it with an image made for it"))
          : Say(TrMark("the controller stays in its loader: run the same command again"));
  // The English text is joined directly, while the shown one goes through Tr so that a translation
  // can arrange the two parts its own way.
  return {result.reason + " (" + next.english + ")",
          Tr("{reason} ({next})", {{"reason", shown}, {"next", next.shown}})};
}

void AddControllerFields(nlohmann::json& event, const RunResult& result) {
  event["confirmed"] = result.Ok();
  event["version"] = result.versionAfter.empty() ? nlohmann::json() : nlohmann::json(result.versionAfter);
  if (!result.Ok()) event["holds"] = ControllerHoldsCode(result.holds);
}

// What the controller holds decides first; the flags count only for LoaderIntact and Unknown. The
// result is a marked English message, so the caller still has to pass it through Tr.
std::string_view StateAfterStop(ControllerHolds holds, bool switched, bool askedByHand, bool written) {
  switch (holds) {
    case ControllerHolds::Unchanged: return TrMark("nothing was sent that changes the controller");
    case ControllerHolds::LoaderIntact:
      // Found in its loader, nothing erased: it is as the run found it.
      if (!switched && !askedByHand) return TrMark("nothing was sent that changes the controller (it stays in its loader)");
      return TrMark("the controller stays in its loader: run the same command again");
    case ControllerHolds::LoaderErased:
      return TrMark("the controller stays in its loader, its firmware erased: run the same command again");
    case ControllerHolds::NewImage: return TrMark("the controller holds the new firmware");
    case ControllerHolds::Unknown: break;
  }
  // Tested before askedByHand: a run that waited for the user and then wrote the image would
  // otherwise be told that nothing was sent.
  if (written) return TrMark("the image was written; the controller may still be restarting with it (`list` shows its version)");
  // Nobody asked this controller to switch: it is where the user put it.
  if (askedByHand)
    return TrMark("nothing was sent that changes the controller (if it was put into its loader by hand, run the same "
           "command again)");
  return TrMark("the controller may be restarting in its loader: run the same command again");
}

}  // namespace zarvo::cli
