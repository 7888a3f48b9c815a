#pragma once
// The dialog's logic on the simulated bus with the virtual clock and a
// recording window: what the window, the command line and the tests share.
#include <functional>
#include <memory>
#include <vector>

#include "app/RunLoop.h"
#include "app/UpdateDlg.h"
#include "sim/SimBus.h"
#include "support/RecordingWindow.h"

namespace zarvo::test {

class CDialogRig {
 public:
  // A UFW update's version is in the image's header, which the loader never
  // gets: the simulated controllers here come back with the version the
  // tests' images carry (LoaderHeader's 205) unless a test says otherwise.
  explicit CDialogRig(std::vector<SimControllerConfig> controllers = {}) {
    for (auto c : controllers) {
      if (c.versionAfterUfwUpdate == SimControllerConfig{}.versionAfterUfwUpdate) c.versionAfterUfwUpdate = 205;
      bus.AddController(c);
    }
    dlg = std::make_unique<CUpdateDlg>(bus, clock, window, chooser, &window);
  }
  ~CDialogRig() { dlg->Close(); }

  CSimController& Controller(std::size_t index = 0) { return bus.Controller(index); }
  CRunLoop Loop() { return CRunLoop(*dlg, clock); }

  // Runs the headless loop (device events and the timer, a running worker
  // waited for first) until pred holds or boundMs of virtual time have passed.
  bool RunUntil(const std::function<bool()>& pred, Millis boundMs = 120000) {
    return Loop().RunUntil(pred, clock.Now() + boundMs) == CRunLoop::Stop::Done;
  }
  // Runs until the run reports its end; nullopt when it never does.
  std::optional<RunResult> RunToResult(Millis boundMs = 120000) {
    if (!RunUntil([&] { return !window.Results().empty(); }, boundMs)) return std::nullopt;
    return window.Results().back();
  }
  // Lets pending arrivals and removals reach the dialog.
  void Settle(Millis ms = 2000) {
    const Millis end = clock.Now() + ms;
    RunUntil([&] { return clock.Now() >= end; }, ms + 1000);
  }

  CVirtualClock clock;
  CSimBus bus{clock};
  CRecordingWindow window;
  CFixedChooser chooser;
  std::unique_ptr<CUpdateDlg> dlg;
};

}  // namespace zarvo::test
