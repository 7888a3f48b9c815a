/*
 * Updates several controllers side by side and reports them together. RunSeveral chooses the
 * controllers, makes one ControllerRun for each and lets RunSideBySide fill these records through
 * RunOneOfSeveral. Once that returns, the same records yield the outcome, the exit code and either
 * JSON events or a table. One index stands for the same controller in runs, ends and outcomes, so
 * their order must not change in between.
 */
#include "cli/SeveralUpdate.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "app/SeveralControllers.h"
#include "cli/ControllerReport.h"
#include "cli/Interrupt.h"
#include "cli/OneOfSeveral.h"
#include "cli/ProgressBoard.h"
#include "cli/RunOutcome.h"
#include "cli/Said.h"
#include "cli/Session.h"
#include "cli/TerminalWindow.h"
#include "cli/TextEscape.h"
#include "ui/Catalogue.h"

namespace zarvo::cli {

int RunSeveral(const std::string& imagePath, const UpdateOptions& options,
               const CommonOptions& common, CliEnvironment& env, COutput& output, Session& session) {
  const ControllerChoice choice = ChooseControllers(session.backend->Enumerate(), options.all, common.devicePaths);
  // Two names for one controller would mean two runs on the same device, so this ends with a usage
  // error before a run starts.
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
  // Filled completely before the runs start: the jobs work on references to these elements, which
  // a growing vector would invalidate.
  std::vector<ControllerRun> runs;
  for (const ChosenController& chosen : choice.controllers) runs.push_back({.device = chosen.device, .name = chosen.name});
  if (runs.empty()) {
    const Said none = Say(TrMark("no known controller is attached"));
    output.NoteResult("no-controller", none.english);
    // End takes the code of the run and returns the one to use; the JSON result and FinishOutput
    // both get the returned value.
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

  // Made only for a terminal; elsewhere the runs get a null pointer. It is declared before shared,
  // which points to it.
  std::optional<CProgressBoard> board;
  if (output.Terminal()) board.emplace(output, runs.size(), env.terminalColumns);
  // The last member reads the interrupt flag afresh at each call, so a run can notice an interrupt
  // that comes while it works; without a flag it gives 0.
  SharedRun shared{imagePath, options, session, output, board ? &*board : nullptr,
                [&env] { return env.interrupt ? env.interrupt->load() : 0; }};
  // Each with its own dialog, channel and worker on the shared backend.
  const auto ends =
      RunSideBySide(*session.clock, runs.size(), [&shared, &runs](std::size_t i) { RunOneOfSeveral(shared, runs[i], i); });
  // A run that could not start or that threw has no proper result of its own. It is noted in the
  // record here, before the outcomes are taken from the records below.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (ends[i].notStarted) NoteNotStarted(runs[i], *ends[i].notStarted);
    if (ends[i].thrown) NoteThrown(runs[i], *ends[i].thrown);
  }

  // Per controller one result, then the summary: whether all went well, and
  // the first failure in port order decides the exit code.
  std::vector<ControllerOutcome> outcomes;
  // Skipped runs are passed on too, which keeps the positions equal to those in runs; firstFailure
  // is used as an index there.
  for (const ControllerRun& run : runs) outcomes.push_back(OutcomeOf(run.result, run.skipped));
  const SeveralOutcome several = SumUpSeveral(outcomes);
  const ControllerRun* firstFailure = several.firstFailure ? &runs[*several.firstFailure] : nullptr;
  const bool fitsNone = several.fitsNone;
  // A failure decides first, then an image that fits no controller. If the second of three runs is
  // the first to fail, its exit code is used even if the third failed otherwise.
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
    // Each controller appears twice: in a result event of its own and as an entry of the summary.
    // A kind or version that was not read becomes null instead of an empty string.
    nlohmann::json controllers = nlohmann::json::array();
    for (const ControllerRun& run : runs) {
      output.Event("result", ResultEvent(run));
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
    // The headings are an ordinary first row, so a translated heading longer than the cells below
    // it widens its column.
    std::vector<std::array<std::string, 4>> rows{{Tr("port"), Tr("controller"), Tr("version"), Tr("result")}};
    for (const ControllerRun& run : runs)
      rows.push_back({Escaped(run.name), run.kind, VersionText(run),
                      Escaped(ResultText(run))});
    // Three widths for four columns: the last is not padded, as nothing follows it. Widths count
    // terminal columns, not bytes, so accented text lines up; cells 4 and 9 columns wide give 9,
    // and two spaces follow.
    std::array<std::size_t, 3> widths{};
    for (const auto& row : rows)
      for (std::size_t column = 0; column < widths.size(); ++column)
        widths[column] = std::max(widths[column], TerminalColumns(row[column]));
    std::string table;
    for (const auto& row : rows)
      table += PadColumns(row[0], widths[0]) + "  " + PadColumns(row[1], widths[1]) + "  " +
               PadColumns(row[2], widths[2]) + "  " + row[3] + "\n";
    output.Write(table);
    // An unconfirmed update gets a sentence of its own because its image was written; "update
    // failed" would suggest that it was not.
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
