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
  explicit CDialogRig(std::vector<SimControllerConfig> controllers = {}) {
    for (const auto& c : controllers) bus.AddController(c);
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
