/*
 * Runs one controller's update and condenses its end into a ControllerRun, from which the board's
 * line, the version column and the JSON event are made. RunOneOfSeveral fills the record from the
 * end that the run returns; NoteNotStarted and NoteThrown fill it when there is no such end. The
 * text functions only read the record, so it must be filled first.
 */
#include "cli/OneOfSeveral.h"

#include "app/SeveralControllers.h"
#include "cli/ControllerReport.h"
#include "cli/ControllerRun.h"
#include "cli/RunOutcome.h"
#include "cli/Session.h"
#include "cli/TerminalWindow.h"
#include "ui/Catalogue.h"
#include "update/Outcomes.h"

namespace zarvo::cli {

std::string ResultText(const ControllerRun& run) {
  if (run.result.Ok()) return Tr("ok");
  if (run.result.end == RunEnd::NotConfirmed)
    return Tr("written, not confirmed: {reason}", {{"reason", UnconfirmedText(run.result)}});
  return run.skipped ? Tr("skipped: {reason}", {{"reason", run.shown}}) : Tr("failed: {reason}", {{"reason", run.shown}});
}

std::string VersionText(const ControllerRun& run) {
  // With nothing written the old version stands alone. A written controller that held 1.02 and
  // told no new version gives "1.02 → ?".
  if (!run.result.Written()) return run.oldVersion;
  return run.oldVersion + " \u2192 " + (run.result.versionAfter.empty() ? "?" : run.result.versionAfter);
}

nlohmann::json ResultEvent(const ControllerRun& run) {
  nlohmann::json event{{"port", run.device.port},
                       {"path", run.device.path},
                       {"ok", run.result.Ok()},
                       {"code", run.code},
                       {"exitCode", run.exitCode},
                       {"skipped", run.skipped}};
  // The event carries result.reason, while ResultText uses shown, the text in the user's language.
  if (!run.result.Ok()) event["reason"] = run.result.reason;
  AddControllerFields(event, run.result);
  return event;
}

namespace {

// A run that never got to its own end: the core's result, shown in the
// user's language.
void NoteEndedOutside(ControllerRun& run, RunResult result, ControllerHolds holds) {
  // The caller decides what the controller holds: unchanged when the run never started, unknown
  // when an exception broke it off.
  result.holds = holds;
  // front() needs a chain with at least one entry. This and the lines below read result, so the
  // move into run.result has to stay last.
  run.shown = Tr(result.chain.front());
  run.skipped = false;
  run.exitCode = ExitCodeOf(result);
  run.code = std::string(RunEndCode(result.end));
  run.result = std::move(result);
}

}  // namespace

void NoteNotStarted(ControllerRun& run, const std::string& why) {
  NoteEndedOutside(run, EndedBy(RunEnd::Stopped, {TrMark("could not be started: {reason}"), {{"reason", why}}}),
                   ControllerHolds::Unchanged);
}

void NoteThrown(ControllerRun& run, const std::string& what) {
  NoteEndedOutside(run, BrokenOff(what), ControllerHolds::Unknown);
}

void RunOneOfSeveral(SharedRun& shared, ControllerRun& run, std::size_t line) {
  CTerminalWindow window(shared.output);
  window.ShareOutput(run.device.port, run.name, shared.board, line);
  ControllerRunEnd end = RunControllerUpdate({.imagePath = shared.imagePath,
                                              .options = shared.options,
                                              .session = shared.session,
                                              .devicePath = run.device.path,
                                              .signal = shared.signal,
                                              .onController =
                                                  [&](const ControllerReport& controller) {
                                                    if (shared.output.Json())
                                                      shared.output.Event("controller", controller.ToJson());
                                                  }},
                                             window);
  run.kind = end.kind;
  // A run with neither a version nor a kind leaves oldVersion as it was. A kind without a version
  // means that the controller was found but told none, which gives "(version unknown)".
  if (end.oldVersion || !end.kind.empty()) run.oldVersion = end.oldVersion.value_or(Tr("(version unknown)"));
  // Reads end.result, so it must come before the move below.
  run.skipped = SkippedUnderAll(shared.options.all, end.refusedBeforeSending, end.result);
  run.exitCode = end.exitCode;
  run.code = end.code;
  run.result = std::move(end.result);
  run.shown = std::move(end.shown);
  // ResultText looks at result, skipped and shown, so all three are set by now.
  window.ShowOutcome(ResultText(run));
}

}  // namespace zarvo::cli
