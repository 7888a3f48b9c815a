#include "cli/ControllerRun.h"

#include <optional>

#include "app/RunLoop.h"
#include "app/UpdateDlg.h"
#include "cli/Interrupt.h"
#include "cli/RunOutcome.h"
#include "cli/Session.h"
#include "cli/TerminalWindow.h"
#include "image/VersionText.h"

namespace zarvo::cli {

ControllerRunEnd RunControllerUpdate(const ControllerRunRequest& request, CTerminalWindow& window) {
  Session& session = request.session;
  ControllerRunEnd run;
  // Under --simulate the simulated user of the chosen controller enters its
  // loader when asked to (with several on the bus, the one on its port).
  CUpdateDlg* chosen = nullptr;
  std::optional<CHandEntryListener> simulatedUser;
  if (session.sim)
    simulatedUser.emplace(
        [&chosen, &sim = *session.sim] {
          CSimulatedUser* user = sim.Count() == 1 ? &sim.User() : sim.UserOnPort(chosen->Channel().DeviceInfo().port);
          if (user) user->AskedToEnterLoader();
        },
        &window);
  CNoFileChooser chooser;
  CUpdateDlg dlg(*session.backend, *session.clock, window, chooser,
                 simulatedUser ? static_cast<IUpdateListener*>(&*simulatedUser) : &window);
  chosen = &dlg;
  dlg.SetForce(request.options.force);
  // A signal, or standard output that takes nothing more, stops the run at
  // its next safe point.
  const auto stopAsked = [&] { return request.signal() != 0 || window.OutputFailed(); };
  dlg.SetExternalStop(stopAsked);
  if (session.journals) dlg.SetJournalStore(session.journals.get());

  const auto end = [&](RunResult result) {
    run.signal = request.signal();
    run.outputFailed = window.OutputFailed();
    if (result.end == RunEnd::Stopped) {
      result.reason = (run.signal ? "interrupted by signal " + std::to_string(run.signal)
                                  : std::string("standard output cannot be written")) +
                      ": " + StateAfterStop(result.holds, dlg.Run().Switched(), dlg.Run().EnteredByHand(),
                                                     dlg.Run().Finished());
      result.inLoader = false;  // the state is said already
    }
    // Refused by the pre-flight: a refusal by the loader after the switch
    // leaves the controller in the loader that this run asked it into.
    run.refusedBeforeSending = result.end == RunEnd::ImageRefused && !dlg.Run().PastChecking();
    result.reason = ReasonForUser(result, run.refusedBeforeSending);
    const bool interrupted = result.end == RunEnd::Stopped && run.signal != 0;
    run.exitCode = interrupted ? ExitCodeOfSignal(run.signal) : ExitCodeOf(result);
    run.code = std::string(interrupted ? std::string_view("interrupted") : RunEndCode(result.end));
    run.result = std::move(result);
    return run;
  };

  dlg.Channel().SetDiscoveryFilter({.onlyPath = request.devicePath});
  dlg.OnInitDialog();
  const auto kind = dlg.State().DeviceKind.Current();
  if (!kind) {
    // A controller that is there but cannot be opened is most often a
    // missing udev rule: say so rather than that there is none.
    const auto& denied = dlg.Channel().LastDiscovery().denied;
    const std::string& skipped = dlg.Channel().LastDiscovery().skippedReason;
    if (denied) return end({RunEnd::AccessDenied, "cannot open " + skipped});
    if (!skipped.empty()) return end({RunEnd::NoController, "cannot open " + skipped});
    return end({RunEnd::NoController, request.devicePath.empty() ? "no known controller is attached"
                                                                 : "no known controller at " + request.devicePath});
  }
  run.kind = std::string(ControllerOf(*kind).name);
  // After a switch the controller comes back at another path, on the same
  // port: it is followed by its port, so that controllers switching at the
  // same moment never trade loaders.
  dlg.Channel().SetDiscoveryFilter(FollowController(dlg.Channel().DeviceInfo(), session.backend->Enumerate()));
  const ControllerReport controller = DescribeController(dlg, window.DeviceVersionText());
  run.oldVersion = controller.version;
  if (request.onController) request.onController(controller);

  std::string unreadable;
  if (!dlg.OpenImage(request.imagePath, &unreadable)) return end({RunEnd::FileProblem, unreadable});
  // Finishing a cut-short run: another image under the old name is not the
  // one the controller holds the start of.
  if (const auto expected = request.options.expectedCrc32; expected && dlg.Data().imageCrc32 != *expected)
    return end({.end = RunEnd::FileProblem,
                .reason = request.imagePath + " has changed since the update was cut short (CRC-32 " +
                          FormatCrc32(*expected) + " then, " + FormatCrc32(dlg.Data().imageCrc32) + " now)",
                .imageChanged = true});
  window.StartShowingProgress();
  dlg.OnUpdate();
  CRunLoop loop(dlg, *session.clock);
  if (loop.RunUntilDone([&] { return window.Result() || stopAsked(); }) == CRunLoop::Stop::NothingToWaitFor)
    return end({RunEnd::NoAnswer, "the update ended without a result"});
  if (auto result = window.Result()) return end(*result);
  // Stopped while no step ran (waiting for the loader, or for the
  // controller's return): the dialog ends the run, with what it holds.
  dlg.StopRun();
  if (auto result = window.Result()) return end(*result);
  return end({.end = RunEnd::Stopped, .reason = "stopped while waiting", .holds = dlg.Run().HoldsNow(false)});
}

}  // namespace zarvo::cli
