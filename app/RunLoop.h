#pragma once
// CRunLoop: the event loop of the front ends that run without a toolkit (the
// command line) and of the tests. It lets a running worker finish first, so
// that only one thread moves the clock at a time, then waits on the device
// monitor (the simulated bus's, on its clock), hands what came to the dialog
// and ticks its timer. Every wait goes through the dialog's clock: on the
// virtual clock a minute's wait for a controller takes no real time.
#include <functional>
#include <vector>

#include "app/UpdateDlg.h"
#include "base/Clock.h"
#include "hid/HidBackend.h"

namespace zarvo {

// Asks the monitor for device events for ms of clock time, handing each
// batch that came to handle, which ends the wait by returning true; true when
// it did. A monitor that returns before its time with nothing (a broken
// source, or only events of no interest) is asked again, after a short pause
// whenever no time has passed, so that the wait lasts its time on the clock
// whatever the monitor does, and events that come meanwhile are still read.
bool WaitOnMonitor(IDeviceMonitor& monitor, IClock& clock, Millis ms,
                   const std::function<bool(const std::vector<DeviceEvent>&)>& handle);

class CRunLoop {
 public:
  // The longest single wait: how often the loop looks at its stop condition.
  static constexpr Millis kStep = 100;

  CRunLoop(CUpdateDlg& dlg, IClock& clock) : m_Dlg(dlg), m_Clock(clock) {}

  // Why a run of the loop ended.
  enum class Stop {
    Done,              // the caller's condition held
    NothingToWaitFor,  // no worker runs and the dialog has no deadline
    TimeUp,            // the clock passed the caller's bound
  };

  // Runs until done() holds (asked only while no worker runs) or the dialog
  // has nothing left to wait for: a headless run's end.
  Stop RunUntilDone(const std::function<bool()>& done);
  // Runs until done() holds or the clock has passed `until`, waiting for
  // device events all the while, as a window does whether or not the dialog
  // has a deadline.
  Stop RunUntil(const std::function<bool()>& done, Millis until);

  // One turn: waits up to maxWaitMs for device events, hands them to the
  // dialog, then its timer tick.
  void Turn(Millis maxWaitMs);
  // Hands the dialog the device events of the next ms of clock time, without
  // its timer and without waiting for a worker: what a window's event loop
  // does while a message box or the file dialog is open on its thread.
  void PumpEvents(Millis ms);

  // Told before each wait while the dialog waits for a deadline, with the
  // time left until it (the command line shows it as a countdown).
  std::function<void(Millis left)> onWaitForDeadline;

 private:
  Stop Run(const std::function<bool()>& done, const Millis* until);
  // A backend without notifications is asked: after the wait, the dialog
  // looks at the device tree as it does when the platform says it changed.
  void WaitForEvents(Millis maxWaitMs);

  CUpdateDlg& m_Dlg;
  IClock& m_Clock;
};

}  // namespace zarvo
