#pragma once
// A test's wait for another thread, with a bound: a thread that never gets
// there fails the test with a message instead of holding it until ctest's
// time-out. The bound is real time; only a broken run comes near it, so no
// passing test waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace zarvo::test {

inline constexpr std::chrono::seconds kWaitBound{30};

// False when the bound passed first.
template <typename Condition>
[[nodiscard]] bool WaitBounded(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                               Condition condition) {
  return changed.wait_for(lock, kWaitBound, condition);
}

// For a flag that another thread sets without telling: false when the bound
// passed first.
[[nodiscard]] inline bool SpinBounded(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + kWaitBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Joins the dialog's worker once it has ended. A worker still running at the
// bound is stuck: the test fails with where, and the program ends there,
// since a stuck thread can neither be joined nor left behind.
template <typename Dialog>
void JoinWorker(Dialog& dlg, const char* file, int line) {
  if (!SpinBounded([&] { return !dlg.WorkerRunning(); })) {
    ADD_FAILURE_AT(file, line) << "the worker did not end within " << kWaitBound.count() << " s";
    std::fflush(stdout);
    std::abort();
  }
  dlg.WaitForWorker();
}
#define ZARVO_JOIN_WORKER(dlg) ::zarvo::test::JoinWorker(dlg, __FILE__, __LINE__)

}  // namespace zarvo::test
