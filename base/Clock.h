#pragma once
// Every pause and every bounded wait of the tool goes through a clock that is
// handed in. The real clock sleeps; the virtual clock only advances its count,
// so tests and benchmarks run the protocol's 1 s and 2 s pauses instantly and
// the same run always gives the same result.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

namespace zarvo {

using Millis = std::uint64_t;

class IClock {
 public:
  virtual ~IClock() = default;
  virtual Millis Now() = 0;
  virtual void SleepFor(Millis ms) = 0;
  // Waits on cv (lock held) until it is notified or the clock reaches deadline.
  // The caller re-checks its condition: wake-ups may be early.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis deadline) = 0;

  // Several runs share this clock, each on threads of its own, one of which
  // at a time waits on the clock: each run takes part from its start to its
  // end. The real clock needs nothing for that.
  virtual void AddParticipants(int) {}
  virtual void RemoveParticipant() {}
};

// A run's part in its clock, for as long as the run goes on.
class CClockParticipation {
 public:
  explicit CClockParticipation(IClock& clock) : m_Clock(clock) {}
  ~CClockParticipation() { m_Clock.RemoveParticipant(); }
  CClockParticipation(const CClockParticipation&) = delete;
  CClockParticipation& operator=(const CClockParticipation&) = delete;

 private:
  IClock& m_Clock;
};

class CRealClock final : public IClock {
 public:
  Millis Now() override {
    return static_cast<Millis>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
  }
  // To the end of the time even when a signal interrupts the sleep: a signal
  // never shortens a pause of the protocol.
  void SleepFor(Millis ms) override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis deadline) override {
    cv.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::milliseconds(deadline)));
  }
};

class CVirtualClock final : public IClock {
 public:
  explicit CVirtualClock(Millis start = 0) : m_Now(start) {}
  Millis Now() override {
    std::lock_guard lock(m_Mutex);
    return m_Now;
  }
  void SleepFor(Millis ms) override {
    std::unique_lock lock(m_Mutex);
    m_TotalSlept += ms;
    if (m_Participants == 0) {
      m_Now += ms;
      return;
    }
    Await(lock, m_Now + ms);
  }
  void WaitUntil(std::unique_lock<std::mutex>& outer, std::condition_variable&, Millis deadline) override {
    std::unique_lock lock(m_Mutex);
    if (m_Participants == 0) {
      if (deadline > m_Now) m_Now = deadline;
      return;
    }
    // The caller's lock (the simulated bus's) is let go meanwhile, so that
    // the other runs can go on up to their own waits.
    outer.unlock();
    Await(lock, deadline);
    lock.unlock();
    outer.lock();
  }
  void Advance(Millis ms) { SleepFor(ms); }
  // Sum of all SleepFor calls: the pauses that a run asked for.
  Millis TotalSlept() {
    std::lock_guard lock(m_Mutex);
    return m_TotalSlept;
  }

  // With participants, the clock moves only when every one of them waits on
  // it, and then to the earliest time that one of them waits for: runs side
  // by side see one timeline, as they would on the real clock, and none runs
  // ahead while another still works at an earlier time.
  void AddParticipants(int count) override {
    std::lock_guard lock(m_Mutex);
    m_Participants += count;
  }
  void RemoveParticipant() override {
    std::lock_guard lock(m_Mutex);
    if (m_Participants > 0) --m_Participants;
    MoveIfAllWait();
  }

 private:
  void Await(std::unique_lock<std::mutex>& lock, Millis until) {
    const auto waiting = m_Waiting.insert(until);
    MoveIfAllWait();
    m_Moved.wait(lock, [&] { return m_Now >= until; });
    m_Waiting.erase(waiting);
  }
  void MoveIfAllWait() {
    if (m_Waiting.empty() || m_Waiting.size() < static_cast<std::size_t>(m_Participants)) return;
    if (*m_Waiting.begin() > m_Now) m_Now = *m_Waiting.begin();
    m_Moved.notify_all();
  }

  std::mutex m_Mutex;
  std::condition_variable m_Moved;
  Millis m_Now;
  Millis m_TotalSlept = 0;
  int m_Participants = 0;
  std::multiset<Millis> m_Waiting;  // when each waiting participant wakes
};

}  // namespace zarvo
