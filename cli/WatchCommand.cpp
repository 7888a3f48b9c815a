// `watch IMAGE`: the station. The station in the core decides which
// controller is taken and when it ends; this draws its board (a terminal) or
// writes JSON lines (anything else), and appends the summary file.
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/StationImage.h"
#include "app/StationLoop.h"
#include "base/UtcTime.h"
#include "cli/Commands.h"
#include "cli/CutShortRuns.h"
#include "cli/ImageReport.h"
#include "cli/OneOfSeveral.h"
#include "cli/ProgressBoard.h"
#include "cli/RunOutcome.h"
#include "cli/Said.h"
#include "cli/Session.h"
#include "cli/StationSummary.h"
#include "cli/TextEscape.h"
#include "image/VersionText.h"

namespace zarvo::cli {
namespace {

// The command's own texts.

struct Tally {
  std::size_t confirmed = 0, failed = 0, skipped = 0;
};

// One controller on the board: its run's record, its line, and the image
// its run wrote (the station's, or a cut-short update's).
struct Handled {
  ControllerRun run;
  std::size_t line = 0;
  StationImage image;
};

// The journal at a taken controller's port, as the JSON lines tell it.
nlohmann::json CutShortJson(const JournalFinding& finding) {
  const RunJournal& journal = finding.journal;
  return {{"identity", journal.identity},
          {"phase", RunStateCode(journal.phase)},
          {"image", journal.imagePath},
          {"crc32", FormatCrc32(journal.imageCrc32)}};
}

class CStationFace {
 public:
  // imageCrc32: as the station showed it at its start.
  CStationFace(const std::string& imagePath, std::uint32_t imageCrc32, const WatchOptions& options,
               CliEnvironment& env, COutput& output, Session& session, CSummaryFile* summary)
      : m_Options(options),
        m_ImageCrc32(imageCrc32),
        m_RunOptions{.force = options.force, .all = true},
        m_Output(output),
        m_Summary(summary),
        m_Station({.count = options.count, .lastFinished = options.lastFinished}),
        m_Signal([&env] { return env.interrupt ? env.interrupt->load() : 0; }),
        m_Shared{imagePath, m_RunOptions, session, output, nullptr, m_Signal} {
    if (output.Terminal()) {
      // The status line, the last finished, then a line per port as they come.
      m_Board.emplace(output, 1 + options.lastFinished, env.terminalColumns);
      m_Shared.board = &*m_Board;
      m_Board->Show(0, Tr("watching for controllers the image fits; Ctrl-C stops"));
    }
  }

  int Run(IHidBackend& backend, IClock& clock) {
    RunStation(m_Station, backend, clock,
               {.run = [this](const CStation::Taken& taken) { return RunOne(taken); },
                .onTaken = [this](const CStation::Taken& taken) { OnTaken(taken); },
                .onEnded = [this](std::size_t number) { OnEnded(number); },
                .onFreed = [this](const std::string& port) { OnFreed(port); },
                .stopAsked = [this] { return StopAsked(); },
                .onNotStarted = [this](std::size_t number, const std::string& why) {
                  NoteNotStarted(Record(number).run, why);
                },
                .onThrown = [this](std::size_t number, const std::string& what) {
                  NoteThrown(Record(number).run, what);
                }});
    return End();
  }

 private:
  Handled& Record(std::size_t number) {
    std::lock_guard lock(m_RecordsMutex);
    return *m_Records.at(number);
  }

  void OnTaken(const CStation::Taken& taken) {
    auto handled = std::make_unique<Handled>();
    handled->run = {.device = taken.controller.device, .name = taken.controller.name};
    handled->line = 1 + m_Options.lastFinished + m_Station.LineOf(taken.controller.name);
    if (m_Board && m_Board->Lines() <= handled->line) m_Board->AddLines(handled->line + 1 - m_Board->Lines());
    std::lock_guard lock(m_RecordsMutex);
    m_Records[taken.number] = std::move(handled);
  }

  ControllerOutcome RunOne(const CStation::Taken& taken) {
    Handled& handled = Record(taken.number);
    const auto& journals = m_Shared.session.journals;
    handled.image = ChooseStationImage(
        m_Shared.imagePath, m_ImageCrc32,
        journals ? FindCutShortRunOf(*journals, taken.controller.device) : std::nullopt);
    if (handled.image.cutShort) TellCutShort(handled);
    // The whole update with every check, on the image chosen, which must
    // still be the one whose CRC-32 was shown or written.
    UpdateOptions options = m_RunOptions;
    options.expectedCrc32 = handled.image.crc32;
    SharedRun shared{handled.image.path, options, m_Shared.session, m_Output, m_Shared.board, m_Signal};
    RunOneOfSeveral(shared, handled.run, handled.line);
    return OutcomeOf(handled.run.result, handled.run.skipped);
  }

  // A station finishes a cut-short update by itself, and says so; a journal
  // whose image has changed or gone is said and passed over.
  void TellCutShort(const Handled& handled) {
    const JournalFinding& finding = *handled.image.cutShort;
    const bool finishing = handled.image.FinishesCutShort();
    if (m_Output.Json()) {
      nlohmann::json event = CutShortJson(finding);
      event["port"] = finding.device.port;
      event["path"] = finding.device.path;
      event["finishing"] = finishing;
      if (!finishing) {
        event["code"] = finding.standing == JournalStanding::ImageChanged ? "image-changed" : "image-gone";
        event["reason"] = WhyNotFinished(finding);  // JSON lines speak English
      }
      m_Output.Event("cut-short", event);
    }
    if (m_Board) m_Board->Note(finishing ? FinishingText(finding) : CannotBeFinished(finding));
  }

  void OnEnded(std::size_t number) {
    const Handled& handled = Record(number);
    const ControllerRun& run = handled.run;
    if (run.result.Ok())
      ++m_Tally.confirmed;
    else if (run.skipped)
      ++m_Tally.skipped;
    else
      ++m_Tally.failed;
    if (m_Station.FirstFailure() == number) m_FirstFailure = run;
    const bool finished = handled.image.FinishesCutShort();
    if (m_Summary && !m_SummaryLost &&
        !m_Summary->Append({.time = UtcNowText(),
                            .port = run.name,
                            .identity = run.kind,
                            .oldVersion = run.oldVersion,
                            .newVersion = run.result.versionAfter,
                            .result = run.code,
                            .reason = run.result.Ok() ? std::string() : run.result.reason,
                            .finishedCutShort = finished ? handled.image.path : std::string()})) {
      m_SummaryLost = true;
      m_Output.WriteErr(Tr("zarvo-update: the summary file cannot be written any more; the station stops") + "\n");
    }
    // Its own image changed or went since it was shown: every controller
    // after this one would be taken only to be refused, so none is.
    if (run.result.end == RunEnd::FileProblem && !finished && !m_ImageLost) {
      m_ImageLost = true;
      m_Output.WriteErr(Tr("zarvo-update: {image} is no longer the image the station showed; the station stops",
                           {{"image", Escaped(m_Shared.imagePath)}}) +
                        "\n");
    }
    if (m_Output.Json()) {
      nlohmann::json event = ResultEvent(run);
      event["number"] = number + 1;
      event["kind"] = run.kind.empty() ? nlohmann::json() : nlohmann::json(run.kind);
      event["from"] = run.oldVersion.empty() ? nlohmann::json() : nlohmann::json(run.oldVersion);
      if (finished) event["cutShort"] = CutShortJson(*handled.image.cutShort);
      m_Output.Event("result", event);
    }
    if (m_Board) {
      m_Board->Show(handled.line, LineText(handled) + Tr("; unplug it"));
      DrawStatus();
      for (std::size_t i = 0; i < m_Station.LastFinished().size(); ++i) {
        const std::size_t shown = m_Station.LastFinished()[i];
        m_Board->Show(1 + i, "#" + std::to_string(shown + 1) + "  " + LineText(Record(shown)));
      }
    }
    Prune();
  }

  void OnFreed(const std::string& port) {
    if (m_Output.Json()) m_Output.Event("unplugged", {{"port", port}});
    if (m_Board) m_Board->Show(1 + m_Options.lastFinished + m_Station.LineOf(port), Escaped(port) + "  " + Tr("free"));
    Prune();
  }

  bool StopAsked() {
    // Standard output that takes nothing more stops the station as a signal
    // does: a station nobody can follow must not go on taking controllers.
    m_Stopped = m_Signal() != 0 || m_SummaryLost || m_ImageLost || !m_Output.Out();
    if (m_Stopped && m_Board) DrawStatus();
    return m_Stopped;
  }

  // Records of controllers no longer on the board go: a station that runs
  // for days keeps its memory flat.
  void Prune() {
    std::lock_guard lock(m_RecordsMutex);
    for (auto it = m_Records.begin(); it != m_Records.end();)
      it = m_Station.Shown(it->first) ? std::next(it) : m_Records.erase(it);
  }

  std::string LineText(const Handled& handled) const {
    const ControllerRun& run = handled.run;
    std::string text = Escaped(run.name) + "  " + (run.kind.empty() ? "?" : run.kind) + "  " + VersionText(run) +
                       "  " + Escaped(ResultText(run));
    if (handled.image.FinishesCutShort())
      text += "  (" + Tr("finish of a cut-short update, with {image} (CRC-32 {crc})",
                         {{"image", Escaped(handled.image.path)}, {"crc", FormatCrc32(handled.image.crc32)}}) + ")";
    return text;
  }

  std::string TallyText() const {
    return Tr("{handled} handled: {confirmed} confirmed, {failed} failed, {skipped} skipped",
              {{"handled", std::to_string(m_Station.Handled())},
               {"confirmed", std::to_string(m_Tally.confirmed)},
               {"failed", std::to_string(m_Tally.failed)},
               {"skipped", std::to_string(m_Tally.skipped)}});
  }

  void DrawStatus() {
    const std::string state = m_Stopped            ? Tr("stopping: the runs going on end at their next safe point")
                              : m_Station.Taking() ? Tr("watching for controllers the image fits; Ctrl-C stops")
                                                   : Tr("count reached: the runs going on finish, no controller is taken");
    m_Board->Show(0, state + " \u00b7 " + TallyText());
  }

  int End() {
    const int runCode = m_FirstFailure ? m_FirstFailure->exitCode : m_SummaryLost ? kExitCannotCreate : kExitOk;
    if (m_FirstFailure)
      m_Output.NoteResult(m_FirstFailure->code, m_FirstFailure->name + ": " + m_FirstFailure->result.reason);
    else
      m_Output.NoteResult("ok", {});
    const int exitCode = m_Output.End(runCode);
    if (m_Output.Json()) {
      nlohmann::json summary{{"ok", runCode == kExitOk},     {"exitCode", exitCode},
                             {"handled", m_Station.Handled()}, {"confirmed", m_Tally.confirmed},
                             {"failed", m_Tally.failed},       {"skipped", m_Tally.skipped}};
      summary["firstFailure"] = m_FirstFailure ? nlohmann::json(m_FirstFailure->name) : nlohmann::json();
      if (m_Signal()) summary["signal"] = m_Signal();
      m_Output.Event("summary", summary);
    } else {
      m_Output.Write(Tr("station ended, {tally}", {{"tally", TallyText()}}) + "\n");
      if (m_FirstFailure)
        m_Output.WriteErr(Tr("first failure at {port}: {reason}",
                             {{"port", Escaped(m_FirstFailure->name)}, {"reason", Escaped(ShowsEnglishDetails() ? m_FirstFailure->result.reason : m_FirstFailure->shown)}}) +
                          "\n");
    }
    return FinishOutput(m_Output, exitCode);
  }

  const WatchOptions& m_Options;
  std::uint32_t m_ImageCrc32;
  UpdateOptions m_RunOptions;
  COutput& m_Output;
  CSummaryFile* m_Summary;
  CStation m_Station;
  std::function<int()> m_Signal;
  std::optional<CProgressBoard> m_Board;
  SharedRun m_Shared;
  std::mutex m_RecordsMutex;
  std::map<std::size_t, std::unique_ptr<Handled>> m_Records;
  Tally m_Tally;
  std::optional<ControllerRun> m_FirstFailure;
  bool m_SummaryLost = false;
  bool m_ImageLost = false;  // the station's image changed or went since it was shown
  bool m_Stopped = false;  // by a signal, a summary or an output that cannot be written, or the image lost
};

}  // namespace

int RunWatch(const std::string& imagePath, const WatchOptions& options, const CommonOptions& common,
             CliEnvironment& env, COutput& given) {
  // Anything but a terminal gets JSON lines: a station's log is read by programs.
  COutput lines(env.out, env.err, true, false);
  COutput& output = given.Terminal() || given.Json() ? given : lines;
  // JSON lines speak English, the controllers' texts too, as --json does.
  const CEnglishScope english(&output == &lines);
  if (!common.devicePaths.empty()) {
    output.WriteErr(Tr("zarvo-update: watch takes every controller on any port; --device does not go with it") + "\n");
    return kExitUsage;
  }
  std::string unreadable;
  const auto image = InspectImageFile(imagePath, &unreadable);
  // The core's reasons are English: the JSON keeps them, a person reads the
  // catalogue's sentence for the same refusal.
  RunResult refusal;
  if (!image) {
    refusal = {.end = RunEnd::FileProblem, .reason = unreadable};
  } else if (!image->problems.empty()) {
    refusal = {.end = RunEnd::ImageRefused, .reason = "image refused: " + image->problems.front(), .refusal = image->Refusal()};
  }
  const Said refused{refusal.reason, refusal.reason.empty() ? std::string() : CoreReasonShown(refusal)};
  if (!refused.english.empty()) {
    const int exitCode = !image ? kExitCannotRead : kExitImageRefused;
    if (output.Json())
      output.Event("result", {{"ok", false},
                              {"code", RunEndCode(!image ? RunEnd::FileProblem : RunEnd::ImageRefused)},
                              {"exitCode", exitCode},
                              {"reason", refused.english}});
    else
      output.WriteErr("zarvo-update: " + Escaped(refused.shown) + "\n");
    return FinishOutput(output, exitCode);
  }
  if (output.Json())
    output.Event("image", image->ToJson());
  else
    output.Write(image->ToText());

  std::optional<CSummaryFile> summary;
  if (!options.summaryPath.empty()) {
    std::string error;
    if (!summary.emplace().Open(options.summaryPath, &error)) {
      output.WriteErr("zarvo-update: " + Escaped(error) + "\n");
      return kExitCannotCreate;
    }
  }
  auto session = OpenSession(common, env);
  CStationFace face(imagePath, image->crc32, options, env, output, *session, summary ? &*summary : nullptr);
  return face.Run(*session->backend, *session->clock);
}

}  // namespace zarvo::cli
