#pragma once
// Every pause and every bounded wait of the tool goes through a clock that is
// handed in. The real clock sleeps; the virtual clock only advances its count,
// so tests and benchmarks run the protocol's 1 s and 2 s pauses instantly and
// the same run always gives the same result.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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
};

class CRealClock final : public IClock {
 public:
  Millis Now() override {
    return static_cast<Millis>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
  }
  void SleepFor(Millis ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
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
    std::lock_guard lock(m_Mutex);
    m_Now += ms;
    m_TotalSlept += ms;
  }
  void WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, Millis deadline) override {
    std::lock_guard lock(m_Mutex);
    if (deadline > m_Now) m_Now = deadline;
  }
  void Advance(Millis ms) { SleepFor(ms); }
  // Sum of all SleepFor calls: the pauses that a run asked for.
  Millis TotalSlept() {
    std::lock_guard lock(m_Mutex);
    return m_TotalSlept;
  }

 private:
  std::mutex m_Mutex;
  Millis m_Now;
  Millis m_TotalSlept = 0;
};

}  // namespace zarvo
