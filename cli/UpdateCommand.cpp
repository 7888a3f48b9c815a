#include <optional>

#include "cli/Commands.h"
#include "cli/ControllerReport.h"
#include "cli/ControllerRun.h"
#include "cli/CutShortRuns.h"
#include "cli/ImageReport.h"
#include "cli/Interrupt.h"
#include "cli/RunOutcome.h"
#include "cli/Session.h"
#include "cli/SeveralUpdate.h"
#include "cli/TerminalWindow.h"
#include "cli/TextEscape.h"
#include "family/ControllerTable.h"
#include "image/VersionText.h"

namespace zarvo::cli {
namespace {

// The end of the run: one result on standard output (JSON) or a line on
// standard output (confirmed) or standard error (any other end); shown: the
// reason in the user's language.
int Finish(COutput& output, const RunResult& result, const std::string& shown, const std::string& code, int exitCode,
           const std::string& summary = {}) {
  output.NoteResult(code, result.Ok() ? std::string() : result.reason);
  exitCode = output.End(exitCode);
  if (output.Json()) {
    nlohmann::json event{{"ok", result.Ok()}, {"code", code}, {"exitCode", exitCode}};
    if (!result.Ok()) event["reason"] = result.reason;
    AddControllerFields(event, result);
    output.Event("result", event);
  } else if (result.Ok()) {
    output.Out() << (summary.empty() ? Tr("update finished successfully")
                                     : Tr("update finished successfully: {summary}", {{"summary", Escaped(summary)}}))
                 << '\n';
  } else if (result.end == RunEnd::NotConfirmed) {
    output.Err() << Tr("update written but not confirmed: {reason}", {{"reason", Escaped(UnconfirmedText(result))}})
                 << '\n';
  } else {
    output.Err() << Tr("update failed: {reason}", {{"reason", Escaped(shown)}}) << '\n';
  }
  return FinishOutput(output, exitCode);
}

int Finish(COutput& output, const RunResult& result) {
  return Finish(output, result, CoreReasonShown(result), std::string(RunEndCode(result.end)), ExitCodeOf(result));
}

// With several controllers and no --device, which one to update is the
// user's choice, not the enumeration order's.
int RefuseSeveral(COutput& output, const std::vector<HidInterfaceInfo>& known) {
  static constexpr std::string_view kReason =
      TrMark("several controllers are attached; choose one with --device, or update them all with --all");
  std::string list;
  for (const HidInterfaceInfo& info : known)
    list += "  " +
            Tr("{kind} at {path}", {{"kind", std::string(ControllerOf(*MatchIdentity(info.vendorId, info.productId)).name)},
                                    {"path", Escaped(info.path)}}) +
            "\n";
  output.NoteResult("usage", std::string(kReason));
  const int exitCode = output.End(kExitUsage);
  if (output.Json()) {
    nlohmann::json paths = nlohmann::json::array();
    for (const HidInterfaceInfo& info : known) paths.push_back(info.path);
    output.Event("result", {{"ok", false},
                            {"code", "usage"},
                            {"exitCode", exitCode},
                            {"reason", kReason},
                            {"devices", paths}});
  } else {
    output.Err() << "zarvo-update: " << Tr("{reason}:", {{"reason", Tr(kReason)}}) << "\n" << list;
  }
  return exitCode;
}

}  // namespace

int RunUpdate(const std::string& imagePath, const UpdateOptions& options, const CommonOptions& common,
              CliEnvironment& env, COutput& output) {
  std::string unreadable;
  const auto image = InspectImageFile(imagePath, &unreadable);
  if (!image) return Finish(output, {RunEnd::FileProblem, unreadable});
  output.NoteImage(image->ToJson());
  if (output.Json())
    output.Event("image", image->ToJson());
  else
    output.Out() << image->ToText();
  // What is wrong with the file itself needs no controller.
  if (!image->problems.empty())
    return Finish(output, {.end = RunEnd::ImageRefused,
                           .reason = "image refused: " + image->problems.front(),
                           .refusal = image->Refusal()});

  if (options.all && !common.devicePaths.empty()) {
    output.Err() << "zarvo-update: " << Tr("--all and --device do not go together") << '\n';
    return kExitUsage;
  }
  auto session = OpenSession(common, env);
  if (session->journals && !options.expectedCrc32)
    TellCutShortRuns(output, LookAtCutShortRuns(*session->journals, *session->backend, *session->clock));
  if (options.all || common.devicePaths.size() > 1)
    return RunSeveral(imagePath, options, common, env, output, *session);
  const std::string devicePath = common.devicePaths.empty() ? std::string() : common.devicePaths.front();
  if (devicePath.empty()) {
    std::vector<HidInterfaceInfo> known;
    for (const HidInterfaceInfo& info : session->backend->Enumerate())
      if (MatchIdentity(info.vendorId, info.productId)) known.push_back(info);
    if (known.size() > 1) return RefuseSeveral(output, known);
  }

  CTerminalWindow window(output);
  std::string summary;
  const ControllerRunEnd run = RunControllerUpdate(
      {.imagePath = imagePath,
       .options = options,
       .session = *session,
       .devicePath = devicePath,
       .signal = [&env] { return env.interrupt ? env.interrupt->load() : 0; },
       .onController =
           [&](const ControllerReport& controller) {
             if (output.Json())
               output.Event("controller", controller.ToJson());
             else
               output.Out() << controller.ToText();
           }},
      window);
  if (!run.signal && run.outputFailed) {
    output.Err() << "zarvo-update: " << run.shown << '\n';
    return kExitCannotWriteOutput;
  }
  // The version the controller reported after its restart, not the image's.
  if (run.result.Ok())
    summary = run.kind + " " + run.oldVersion.value_or(Tr("(version unknown)")) + " \u2192 " + run.result.versionAfter;
  return Finish(output, run.result, run.shown, run.code, run.exitCode, summary);
}

}  // namespace zarvo::cli
