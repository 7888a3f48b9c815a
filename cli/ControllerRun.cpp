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

  // said: the reason in both languages where this file gives it.
  const auto end = [&](RunResult result, std::optional<Said> said = std::nullopt) {
    run.signal = request.signal();
    run.outputFailed = window.OutputFailed();
    if (result.end == RunEnd::Stopped) {
      const std::string_view state =
          StateAfterStop(result.holds, dlg.Run().Switched(), dlg.Run().EnteredByHand(), dlg.Run().Finished());
      const std::string_view stop = run.signal ? TrMark("interrupted by signal {signal}: {state}")
                                               : TrMark("standard output cannot be written: {state}");
      const std::string signal = std::to_string(run.signal);
      said = Said{FillPlaceholders(stop, {{"signal", signal}, {"state", std::string(state)}}),
                  Tr(stop, {{"signal", signal}, {"state", Tr(state)}})};
      result.inLoader = false;  // the state is said already
    }
    if (said) result.reason = said->english;
    // Refused by the pre-flight: a refusal by the loader after the switch
    // leaves the controller in the loader that this run asked it into.
    run.refusedBeforeSending = result.end == RunEnd::ImageRefused && !dlg.Run().PastChecking();
    const Said reason =
        ReasonForUser(result, said ? said->shown : CoreReasonShown(result), run.refusedBeforeSending);
    result.reason = reason.english;
    run.shown = reason.shown;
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
    const Said cannotOpen = Say(TrMark("cannot open {device}"), {{"device", skipped}});
    if (denied) return end({RunEnd::AccessDenied}, cannotOpen);
    if (!skipped.empty()) return end({RunEnd::NoController}, cannotOpen);
    return end({RunEnd::NoController}, request.devicePath.empty()
                                           ? Say(TrMark("no known controller is attached"))
                                           : Say(TrMark("no known controller at {path}"), {{"path", request.devicePath}}));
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
  // The bytes sent must be the bytes whose CRC-32 was shown (a station's
  // image, checked once at its start) or written before (a cut-short run's):
  // another file under the same name is another image.
  if (const auto expected = request.options.expectedCrc32; expected && dlg.Data().imageCrc32 != *expected)
    return end({.end = RunEnd::FileProblem, .imageChanged = true},
               Say(TrMark("{image} has changed since it was checked (CRC-32 {then} then, {now} now); it is not written"),
                   {{"image", request.imagePath},
                    {"then", FormatCrc32(*expected)},
                    {"now", FormatCrc32(dlg.Data().imageCrc32)}}));
  window.StartShowingProgress();
  dlg.OnUpdate();
  CRunLoop loop(dlg, *session.clock);
  if (loop.RunUntilDone([&] { return window.Result() || stopAsked(); }) == CRunLoop::Stop::NothingToWaitFor)
    return end({RunEnd::NoAnswer}, Say(TrMark("the update ended without a result")));
  if (auto result = window.Result()) return end(*result);
  // Stopped while no step ran (waiting for the loader, or for the
  // controller's return): the dialog ends the run, with what it holds.
  dlg.StopRun();
  if (auto result = window.Result()) return end(*result);
  return end({.end = RunEnd::Stopped, .reason = "stopped while waiting", .holds = dlg.Run().HoldsNow(false)});
}

}  // namespace zarvo::cli
