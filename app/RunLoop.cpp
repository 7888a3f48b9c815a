/*
 * Turns waiting into dialog calls: Run checks its stop conditions between turns, and a turn
 * delivers device events, then ticks the timer, while PumpEvents shares only the event half.
 */
#include "app/RunLoop.h"

#include <algorithm>

namespace zarvo {

CRunLoop::Stop CRunLoop::RunUntilDone(const std::function<bool()>& done) { return Run(done, nullptr); }

CRunLoop::Stop CRunLoop::RunUntil(const std::function<bool()>& done, Millis until) { return Run(done, &until); }

CRunLoop::Stop CRunLoop::Run(const std::function<bool()>& done, const Millis* until) {
  for (;;) {
    if (m_Dlg.WorkerRunning()) {
      m_Dlg.WaitForWorker();
      continue;
    }
    if (done()) return Stop::Done;
    const Millis now = m_Clock.Now();
    const auto deadline = m_Dlg.NextDeadline();
    if (until) {
      // The wait below is not cut to this bound, so a run can overshoot it by up to kStep: from 0
      // with a bound of 250, the looks at 100 and 200 go on and the one at 300 stops.
      if (now > *until) return Stop::TimeUp;
    } else if (!deadline) {
      return Stop::NothingToWaitFor;
    }
    Millis wait = kStep;
    if (deadline) {
      // Never waits past the deadline: the timer tick that ends the wait for
      // the controller comes on time.
      const Millis left = *deadline > now ? *deadline - now : 0;
      if (onWaitForDeadline) onWaitForDeadline(left);
      wait = std::min(wait, left);
    }
    Turn(wait);
  }
}

void CRunLoop::Turn(Millis maxWaitMs) {
  WaitForEvents(maxWaitMs);
  // Ticked after the events, so an arrival from this same wait can end the dialog's deadline
  // before the tick finds it expired.
  m_Dlg.OnTimer();
}

void CRunLoop::PumpEvents(Millis ms) {
  const Millis end = m_Clock.Now() + ms;
  // 250 ms becomes waits of 100, 100 and 50.
  for (Millis now = m_Clock.Now(); now < end; now = m_Clock.Now()) WaitForEvents(std::min(kStep, end - now));
}

void CRunLoop::WaitForEvents(Millis maxWaitMs) {
  if (IDeviceMonitor* monitor = m_Dlg.Channel().Notifications()) {
    m_Dlg.OnDeviceEvents(monitor->TakeEvents(static_cast<std::uint32_t>(maxWaitMs)));
  } else {
    m_Clock.SleepFor(maxWaitMs);
    m_Dlg.OnDeviceChange(DeviceEvent::TreeChanged);
  }
}

}  // namespace zarvo
