#include "cli/SeveralUpdate.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "app/SeveralControllers.h"
#include "cli/ControllerReport.h"
#include "cli/ControllerRun.h"
#include "cli/Interrupt.h"
#include "cli/ProgressBoard.h"
#include "cli/RunOutcome.h"
#include "cli/Session.h"
#include "cli/TerminalWindow.h"
#include "cli/TextEscape.h"

namespace zarvo::cli {
namespace {

// What one controller's run came to.
struct ControllerRun {
  HidInterfaceInfo device;  // as chosen
  std::string name;         // port, or path
  std::string kind;         // "KindE", or empty when it was never found
  std::string oldVersion;
  RunResult result;
  std::string shown;  // the reason in the user's language
  int exitCode = kExitOk;
  std::string code;   // the JSON code of the result
  bool skipped = false;  // the image does not fit it and it was left untouched (--all)
};

std::string ResultText(const ControllerRun& run) {
  if (run.result.Ok()) return Tr("ok");
  if (run.result.end == RunEnd::NotConfirmed)
    return Tr("written, not confirmed: {reason}", {{"reason", UnconfirmedText(run.result)}});
  return run.skipped ? Tr("skipped: {reason}", {{"reason", run.shown}}) : Tr("failed: {reason}", {{"reason", run.shown}});
}

// The version column: the version the controller reported after its
// restart ("?" when a written controller did not tell).
std::string VersionText(const ControllerRun& run) {
  if (!run.result.Written()) return run.oldVersion;
  return run.oldVersion + " \u2192 " + (run.result.versionAfter.empty() ? "?" : run.result.versionAfter);
}

// What every controller's run uses.
struct Shared {
  const std::string& imagePath;
  const UpdateOptions& options;
  Session& session;
  COutput& output;
  CProgressBoard* board;
  std::function<int()> signal;
};

void RunController(Shared& shared, ControllerRun& run, std::size_t line) {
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
  if (end.oldVersion || !end.kind.empty()) run.oldVersion = end.oldVersion.value_or(Tr("(version unknown)"));
  run.skipped = SkippedUnderAll(shared.options.all, end.refusedBeforeSending, end.result);
  run.exitCode = end.exitCode;
  run.code = end.code;
  run.result = std::move(end.result);
  run.shown = std::move(end.shown);
  window.ShowOutcome(ResultText(run));
}

}  // namespace

int RunSeveral(const std::string& imagePath, const UpdateOptions& options,
               const CommonOptions& common, CliEnvironment& env, COutput& output, Session& session) {
  const ControllerChoice choice = ChooseControllers(session.backend->Enumerate(), options.all, common.devicePaths);
  if (choice.namedTwice) {
    const auto& twice = *choice.namedTwice;
    output.Err() << "zarvo-update: "
                 << Tr("{first} and {second} are the same controller ({name}); name it once",
                       {{"first", Escaped(twice.firstPath)},
                        {"second", Escaped(twice.secondPath)},
                        {"name", Escaped(twice.name)}})
                 << '\n';
    return FinishOutput(output, kExitUsage);
  }
  std::vector<ControllerRun> runs;
  for (const ChosenController& chosen : choice.controllers) runs.push_back({.device = chosen.device, .name = chosen.name});
  if (runs.empty()) {
    const Said none = Say(TrMark("no known controller is attached"));
    output.NoteResult("no-controller", none.english);
    const int exitCode = output.End(kExitNoController);
    if (output.Json())
      output.Event("result", {{"ok", false},
                              {"code", RunEndCode(RunEnd::NoController)},
                              {"exitCode", exitCode},
                              {"reason", none.english}});
    else
      output.Err() << Tr("update failed: {reason}", {{"reason", none.shown}}) << '\n';
    return FinishOutput(output, exitCode);
  }

  std::optional<CProgressBoard> board;
  if (output.Terminal()) board.emplace(output, runs.size(), env.terminalColumns);
  Shared shared{imagePath, options, session, output, board ? &*board : nullptr,
                [&env] { return env.interrupt ? env.interrupt->load() : 0; }};
  // Each with its own dialog, channel and worker on the shared backend.
  const auto notStarted =
      RunSideBySide(*session.clock, runs.size(), [&shared, &runs](std::size_t i) { RunController(shared, runs[i], i); });
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (!notStarted[i]) continue;
    const Said said = Say(TrMark("could not be started: {reason}"), {{"reason", *notStarted[i]}});
    runs[i].result = {RunEnd::Stopped, said.english};
    runs[i].shown = said.shown;
    runs[i].exitCode = ExitCodeOf(runs[i].result);
    runs[i].code = std::string(RunEndCode(RunEnd::Stopped));
  }

  // Per controller one result, then the summary: whether all went well, and
  // the first failure in port order decides the exit code.
  std::vector<ControllerOutcome> outcomes;
  for (const ControllerRun& run : runs) outcomes.push_back({.ok = run.result.Ok(), .skipped = run.skipped});
  const SeveralOutcome several = SumUpSeveral(outcomes);
  const ControllerRun* firstFailure = several.firstFailure ? &runs[*several.firstFailure] : nullptr;
  const bool fitsNone = several.fitsNone;
  const int runCode = firstFailure ? firstFailure->exitCode : fitsNone ? kExitImageRefused : kExitOk;
  const Said fitsNoneText = Say(TrMark("the image fits none of the attached controllers"));
  if (firstFailure)
    output.NoteResult(firstFailure->code, firstFailure->name + ": " + firstFailure->result.reason);
  else if (fitsNone)
    output.NoteResult(std::string(RunEndCode(RunEnd::ImageRefused)), fitsNoneText.english);
  else
    output.NoteResult("ok", {});
  const int exitCode = output.End(runCode);
  if (output.Json()) {
    nlohmann::json controllers = nlohmann::json::array();
    for (const ControllerRun& run : runs) {
      nlohmann::json event{{"port", run.device.port},
                           {"path", run.device.path},
                           {"ok", run.result.Ok()},
                           {"code", run.code},
                           {"exitCode", run.exitCode},
                           {"skipped", run.skipped}};
      if (!run.result.Ok()) event["reason"] = run.result.reason;
      AddControllerFields(event, run.result);
      output.Event("result", event);
      controllers.push_back({{"port", run.device.port},
                             {"path", run.device.path},
                             {"kind", run.kind.empty() ? nlohmann::json() : nlohmann::json(run.kind)},
                             {"from", run.oldVersion.empty() ? nlohmann::json() : nlohmann::json(run.oldVersion)},
                             {"to", run.result.versionAfter.empty() ? nlohmann::json()
                                                                    : nlohmann::json(run.result.versionAfter)},
                             {"confirmed", run.result.Ok()},
                             {"code", run.code},
                             {"skipped", run.skipped}});
    }
    nlohmann::json summary{{"ok", runCode == kExitOk}, {"exitCode", exitCode}, {"controllers", controllers}};
    summary["failed"] = firstFailure ? nlohmann::json(firstFailure->name) : nlohmann::json();
    if (fitsNone) summary["reason"] = fitsNoneText.english;
    output.Event("summary", summary);
  } else {
    std::vector<std::array<std::string, 4>> rows{{Tr("port"), Tr("controller"), Tr("version"), Tr("result")}};
    for (const ControllerRun& run : runs)
      rows.push_back({Escaped(run.name), run.kind, VersionText(run),
                      Escaped(ResultText(run))});
    std::array<std::size_t, 3> widths{};
    for (const auto& row : rows)
      for (std::size_t column = 0; column < widths.size(); ++column)
        widths[column] = std::max(widths[column], TerminalColumns(row[column]));
    std::string table;
    for (const auto& row : rows)
      table += PadColumns(row[0], widths[0]) + "  " + PadColumns(row[1], widths[1]) + "  " +
               PadColumns(row[2], widths[2]) + "  " + row[3] + "\n";
    output.Write(table);
    if (fitsNone)
      output.WriteErr(Tr("update failed: {reason}", {{"reason", fitsNoneText.shown}}) + "\n");
    else if (firstFailure && firstFailure->result.end == RunEnd::NotConfirmed)
      output.WriteErr(Tr("update written but not confirmed at {port}: {reason}",
                         {{"port", Escaped(firstFailure->name)},
                          {"reason", Escaped(UnconfirmedText(firstFailure->result))}}) +
                      "\n");
    else if (firstFailure)
      output.WriteErr(Tr("update failed at {port}: {reason}",
                         {{"port", Escaped(firstFailure->name)}, {"reason", Escaped(firstFailure->shown)}}) +
                      "\n");
    else
      output.Write(Tr("update finished successfully on every controller the image fits") + "\n");
  }
  return FinishOutput(output, exitCode);
}

}  // namespace zarvo::cli
