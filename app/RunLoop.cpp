/*
 * Turns waiting into calls on the dialog. RunUntilDone and RunUntil share Run, which lets a worker
 * finish, checks its stop conditions and then takes one Turn: events first, timer after.
 * PumpEvents delivers events alone, for a fixed time.
 */
#include "app/RunLoop.h"

#include <algorithm>

namespace zarvo {
namespace {

constexpr Millis kEarlyReturnPauseMs = 10;

}  // namespace

bool WaitOnMonitor(IDeviceMonitor& monitor, IClock& clock, Millis ms,
                   const std::function<bool(const std::vector<DeviceEvent>&)>& handle) {
  const Millis end = clock.Now() + ms;
  // The end is fixed once and each round asks only for the rest: if events at 30 of 100 ms do not
  // end the wait, the next call asks for 70.
  for (Millis now = clock.Now(); now < end; now = clock.Now()) {
    const std::vector<DeviceEvent> events = monitor.TakeEvents(static_cast<std::uint32_t>(end - now));
    if (!events.empty()) {
      if (handle(events)) return true;
    } else if (clock.Now() == now) {
      // Without this pause a monitor that returns at once would spin the loop, and a clock that
      // moves only by waiting would never reach the end.
      clock.SleepFor(std::min(kEarlyReturnPauseMs, end - now));
    }
  }
  return false;
}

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
      // The bound is looked at between turns and does not shorten them: with until at 1000, a turn
      // begun at 950 may last to 1050.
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
      // With the deadline at 1030 and now at 1000 the wait is 30, not kStep. A deadline already
      // passed gives 0, so the timer ticks without delay.
      wait = std::min(wait, left);
    }
    Turn(wait);
  }
}

// Events go in before the tick, so a controller that arrives just at the deadline is seen before
// the timer can give up on it.
void CRunLoop::Turn(Millis maxWaitMs) {
  WaitForEvents(maxWaitMs);
  m_Dlg.OnTimer();
}

void CRunLoop::PumpEvents(Millis ms) {
  if (IDeviceMonitor* monitor = m_Dlg.Channel().Notifications()) {
    WaitOnMonitor(*monitor, m_Clock, ms, [this](const std::vector<DeviceEvent>& events) {
      m_Dlg.OnDeviceEvents(events);
      return false;
    });
    return;
  }
  const Millis end = m_Clock.Now() + ms;
  // With no monitor the device tree is looked at after each slice: 250 ms become waits of 100, 100
  // and 50.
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
