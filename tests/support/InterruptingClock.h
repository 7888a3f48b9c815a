#pragma once
// A stop asked by a signal at a chosen moment of a run on the virtual clock.
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <limits>
#include <mutex>
#include <utility>

#include "base/Clock.h"

namespace zarvo::test {

// How a test raises the stop: into the fixture's own flag, or once through
// the program's real handler (raise() in the thread that notices).
class CSignalSource {
 public:
  explicit CSignalSource(std::atomic<int>& flag) : m_Flag(flag) {}
  int number = SIGINT;
  bool realHandler = false;
  void Raise() {
    if (m_Raised.exchange(true)) return;  // a second signal would end the process
    if (realHandler)
      std::raise(number);
    else
      m_Flag = number;
  }
  void Reset() {
    m_Raised = false;
    m_Flag = 0;
  }

 private:
  std::atomic<int>& m_Flag;
  std::atomic<bool> m_Raised{false};
};

// The command line's clock: raises the signal once the run's time passes a
// mark, as a user's Ctrl-C at that moment would; and does once what the
// world does at another (a file rebuilt while the program runs).
class CInterruptingClock final : public IClock {
 public:
  CInterruptingClock(CVirtualClock& inner, CSignalSource& source) : m_Inner(inner), m_Source(source) {}
  std::atomic<Millis> interruptAt{std::numeric_limits<Millis>::max()};

  void DoOnceAt(Millis at, std::function<void()> action) {
    std::lock_guard lock(m_ActionMutex);
    m_ActionAt = at;
    m_Action = std::move(action);
  }

  Millis Now() override {
    const Millis now = m_Inner.Now();
    if (now >= interruptAt) m_Source.Raise();
    std::function<void()> due;
    {
      std::lock_guard lock(m_ActionMutex);
      if (m_Action && now >= m_ActionAt) due = std::exchange(m_Action, {});
    }
    if (due) due();
    return now;
  }
  void SleepFor(Millis ms) override {
    m_Inner.SleepFor(ms);
    Now();
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis deadline) override {
    m_Inner.WaitUntil(lock, cv, deadline);
    Now();
  }
  void AddParticipants(int count) override { m_Inner.AddParticipants(count); }
  void RemoveParticipant() override { m_Inner.RemoveParticipant(); }

 private:
  CVirtualClock& m_Inner;
  CSignalSource& m_Source;
  std::mutex m_ActionMutex;
  Millis m_ActionAt = 0;
  std::function<void()> m_Action;
};

}  // namespace zarvo::test
