#include "web/PageLoop.h"

#include <emscripten.h>

#include "app/Worker.h"
#include "web/Suspension.h"

namespace zarvo {
namespace {

// Resolves after ms, or sooner: whatever the browser delivers (an input
// report, a device that comes or goes, a box closed) ends the wait through
// Module.zarvoWake, and the waiter looks again for what it waits for; a call
// that the page posts ends it only when the waiter runs the posted calls
// (wakeOnPost), through Module.zarvoWakeForPost.
EM_ASYNC_JS(void, SuspendModule, (double ms, int wakeOnPost), {
  await new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      if (Module.zarvoWake === done) Module.zarvoWake = null;
      if (Module.zarvoWakeForPost === done) Module.zarvoWakeForPost = null;
      resolve();
    };
    const timer = setTimeout(done, ms);
    Module.zarvoWake = done;
    Module.zarvoWakeForPost = wakeOnPost ? done : null;
  });
});

EM_JS(void, WakeForPost, (), {
  if (Module.zarvoWakeForPost) Module.zarvoWakeForPost();
});

// A frame's worth of work between two turns of the browser.
constexpr double kYieldEveryMs = 12;

}  // namespace

CPageLoop::CPageLoop(bool virtualTime) : m_Virtual(virtualTime), m_LastYield(emscripten_get_now()) {}

Millis CPageLoop::Now() {
  if (m_Virtual) return m_VirtualNow;
  return static_cast<Millis>(emscripten_get_now());
}

void CPageLoop::SleepFor(Millis ms) {
  if (m_Virtual) {
    m_VirtualNow += ms;
    YieldNowAndThen();
    return;
  }
  if (ModuleSuspended()) return;  // a call made meanwhile: it may not wait
  const Millis deadline = Now() + ms;
  const bool onWorker = OnWorker();
  for (Millis now = Now(); now < deadline; now = Now()) {
    Suspend(deadline - now, onWorker);
    if (onWorker) RunPostedBesideWorker();
  }
}

void CPageLoop::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable&, Millis deadline) {
  // Nothing can notify while this thread waits but what the page posts or
  // the browser delivers in the meantime, so the wait ends at the deadline or
  // after the browser's turn; the caller checks its condition again. The
  // lock is let go meanwhile: what runs meanwhile may take it.
  lock.unlock();
  if (m_Virtual) {
    if (deadline > m_VirtualNow) m_VirtualNow = deadline;
    YieldNowAndThen();
  } else if (const Millis now = Now(); deadline > now) {
    const bool onWorker = OnWorker();
    Suspend(deadline - now, onWorker);
    if (onWorker) RunPostedBesideWorker();
  }
  lock.lock();
}

void CPageLoop::WaitWhile(const std::function<bool()>& holding) {
  // A call made while the module is suspended cannot wait: its box stays
  // open and the call goes on.
  if (ModuleSuspended()) return;
  constexpr Millis kLookAgainMs = 250;
  while (holding()) {
    Suspend(kLookAgainMs, true);
    RunPostedBesideWorker();
  }
}

void CPageLoop::Post(std::function<void()> call) {
  m_Posted.push_back(std::move(call));
  WakeForPost();
}

void CPageLoop::StartTask(std::function<void()> task) { m_Tasks.push_back(std::move(task)); }

void CPageLoop::Pump() {
  for (;;) {
    if (!m_Posted.empty()) {
      auto call = std::move(m_Posted.front());
      m_Posted.pop_front();
      call();
    } else if (!m_Tasks.empty()) {
      auto task = std::move(m_Tasks.front());
      m_Tasks.pop_front();
      task();
    } else {
      return;
    }
  }
}

bool CPageLoop::OnWorker() const {
  const CWorker* current = CWorker::SwapCurrent(nullptr);
  CWorker::SwapCurrent(current);
  return current != nullptr && !ModuleSuspended();
}

void CPageLoop::Suspend(Millis ms, bool wakeOnPost) {
  // Only one call into the module can be suspended at a time.
  if (ModuleSuspended() || (wakeOnPost && !m_Posted.empty())) return;
  {
    CSuspension suspended;
    SuspendModule(static_cast<double>(ms), wakeOnPost ? 1 : 0);
  }
  m_LastYield = emscripten_get_now();
}

void CPageLoop::RunPostedBesideWorker() {
  const CWorker* worker = CWorker::SwapCurrent(nullptr);
  while (!m_Posted.empty()) {
    auto call = std::move(m_Posted.front());
    m_Posted.pop_front();
    call();
  }
  CWorker::SwapCurrent(worker);
}

void CPageLoop::YieldNowAndThen() {
  // Only a worker gives up its turn: a handler's wait in virtual time is a
  // jump, as on the desktop's virtual clock.
  if (!OnWorker() || emscripten_get_now() - m_LastYield < kYieldEveryMs) return;
  Suspend(0, true);
  RunPostedBesideWorker();
}

}  // namespace zarvo
