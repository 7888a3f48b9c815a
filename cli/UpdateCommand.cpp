#include <optional>

#include "app/RunLoop.h"
#include "app/UpdateDlg.h"
#include "cli/Commands.h"
#include "cli/ControllerReport.h"
#include "cli/ImageReport.h"
#include "cli/Interrupt.h"
#include "cli/RunOutcome.h"
#include "cli/Session.h"
#include "cli/SeveralUpdate.h"
#include "cli/TerminalWindow.h"
#include "cli/TextEscape.h"
#include "image/VersionText.h"
#include "update/UpdatePlan.h"

namespace zarvo::cli {
namespace {

// The end of the run: one result on standard output (JSON) or a line on
// standard output (success) or standard error (failure).
int Finish(COutput& output, RunResult result, const std::string& summary = {}, int signal = 0) {
  if (!result.Ok() && result.inLoader && result.end != RunEnd::NotReturned)
    result.reason += " (the controller stays in its loader: run the same command again)";
  const bool interrupted = result.end == RunEnd::Stopped && signal != 0;
  output.NoteResult(std::string(interrupted ? std::string_view("interrupted") : RunEndCode(result.end)),
                    result.Ok() ? std::string() : result.reason);
  const int exitCode = output.End(interrupted ? ExitCodeOfSignal(signal) : ExitCodeOf(result.end));
  if (output.Json()) {
    nlohmann::json event{{"ok", result.Ok()},
                         {"code", interrupted ? std::string_view("interrupted") : RunEndCode(result.end)},
                         {"exitCode", exitCode}};
    if (!result.Ok()) event["reason"] = result.reason;
    output.Event("result", event);
  } else if (result.Ok()) {
    output.Out() << "update finished successfully" << (summary.empty() ? "" : ": " + Escaped(summary)) << '\n';
  } else {
    output.Err() << "update failed: " << Escaped(result.reason) << '\n';
  }
  return FinishOutput(output, exitCode);
}

// With several controllers and no --device, which one to update is the
// user's choice, not the enumeration order's.
int RefuseSeveral(COutput& output, const std::vector<HidInterfaceInfo>& known) {
  static constexpr const char* kReason =
      "several controllers are attached; choose one with --device, or update them all with --all";
  std::string list;
  for (const HidInterfaceInfo& info : known)
    list += "  " + std::string(IdentityOf(*MatchIdentity(info.vendorId, info.productId)).name) + " at " +
            Escaped(info.path) + "\n";
  output.NoteResult("usage", kReason);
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
    output.Err() << "zarvo-update: " << kReason << ":\n" << list;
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
  if (!image->problems.empty()) return Finish(output, {RunEnd::ImageRefused, "image refused: " + image->problems.front()});

  if (options.all && !common.devicePaths.empty()) {
    output.Err() << "zarvo-update: --all and --device do not go together\n";
    return kExitUsage;
  }
  auto session = OpenSession(common, env);
  if (options.all || common.devicePaths.size() > 1)
    return RunSeveral(*image, imagePath, options, common, env, output, *session);
  const std::string devicePath = common.devicePaths.empty() ? std::string() : common.devicePaths.front();
  if (devicePath.empty()) {
    std::vector<HidInterfaceInfo> known;
    for (const HidInterfaceInfo& info : session->backend->Enumerate())
      if (MatchIdentity(info.vendorId, info.productId)) known.push_back(info);
    if (known.size() > 1) return RefuseSeveral(output, known);
  }

  CTerminalWindow window(output);
  // Under --simulate the simulated user enters the loader when asked to.
  std::optional<CHandEntryListener> simulatedUser;
  // (With several on the bus, the one on the chosen controller's port.)
  CUpdateDlg* chosen = nullptr;
  if (session->sim)
    simulatedUser.emplace(
        [&chosen, &sim = *session->sim] {
          CSimulatedUser* user = sim.Count() == 1 ? &sim.User() : sim.UserOnPort(chosen->Channel().DeviceInfo().port);
          if (user) user->AskedToEnterLoader();
        },
        &window);
  CNoFileChooser chooser;
  CUpdateDlg dlg(*session->backend, *session->clock, window, chooser,
                 simulatedUser ? static_cast<IUpdateListener*>(&*simulatedUser) : &window);
  chosen = &dlg;
  dlg.SetForce(options.force);
  // A signal, or standard output that takes nothing more, stops the run at
  // its next safe point.
  const auto signal = [&env] { return env.interrupt ? env.interrupt->load() : 0; };
  const auto stopAsked = [&] { return signal() != 0 || window.OutputFailed(); };
  dlg.SetExternalStop(stopAsked);
  dlg.Channel().SetDiscoveryFilter({.onlyPath = devicePath});
  dlg.OnInitDialog();
  const auto kind = dlg.State().DeviceKind.Current();
  if (!kind) {
    // A controller that is there but cannot be opened is most often a
    // missing udev rule: say so rather than that there is none.
    const auto& denied = dlg.Channel().LastDiscovery().denied;
    const std::string& skipped = dlg.Channel().LastDiscovery().skippedReason;
    if (denied) return Finish(output, {RunEnd::AccessDenied, "cannot open " + skipped});
    return Finish(output, {RunEnd::NoController,
                           skipped.empty() ? "no known controller is attached" : "cannot open " + skipped});
  }
  // After a switch the controller comes back at another path, on the same port.
  dlg.Channel().SetDiscoveryFilter(FollowController(dlg.Channel().DeviceInfo(), session->backend->Enumerate()));
  const ControllerReport controller = DescribeController(dlg, window.DeviceVersionText());
  if (output.Json())
    output.Event("controller", controller.ToJson());
  else
    output.Out() << controller.ToText();

  if (!dlg.OpenImage(imagePath, &unreadable)) return Finish(output, {RunEnd::FileProblem, unreadable});
  const std::string summary = std::string(IdentityOf(*kind).name) + " " +
                              controller.version.value_or("(version unknown)") + " \u2192 " +
                              FormatImageVersion(image->header);

  window.StartShowingProgress();
  dlg.OnUpdate();
  const auto finish = [&](RunResult result) {
    if (result.end == RunEnd::Stopped) {
      result.reason = (signal() ? "interrupted by signal " + std::to_string(signal())
                                : std::string("standard output cannot be written")) +
                      ": " + StateAfterStop(window.LastPhase(), window.WentPastChecking());
      result.inLoader = false;  // the state is said already
    }
    if (!signal() && window.OutputFailed()) {
      output.Err() << "zarvo-update: " << result.reason << '\n';
      return kExitCannotWriteOutput;
    }
    return Finish(output, result, summary, signal());
  };
  CRunLoop loop(dlg, *session->clock);
  // While the controller is expected back: the seconds left before the tool gives up.
  loop.onWaitForDeadline = [&window](Millis left) { window.ShowCountdown(static_cast<int>((left + 999) / 1000)); };
  if (loop.RunUntilDone([&] { return window.Result() || stopAsked(); }) == CRunLoop::Stop::NothingToWaitFor)
    return Finish(output, {RunEnd::NoAnswer, "the update ended without a result"});
  if (auto result = window.Result()) return finish(*result);
  return finish({RunEnd::Stopped, "stopped while waiting"});
}

}  // namespace zarvo::cli
