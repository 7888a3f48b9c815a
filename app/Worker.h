#pragma once
// The dialog's one worker thread: the dialog knows whether it runs, never
// starts a second, can ask it to stop between two exchanges, and joins it.
// A program with only one thread (the page) sets a task starter: each worker
// then runs as a task that the front end schedules on that thread, and the
// front end's waits let the rest of the program run meanwhile.
#include <atomic>
#include <functional>
#include <thread>

namespace zarvo {

class CWorker {
 public:
  // Runs task later, on a stack of its own, never from within the call that
  // hands it over.
  using TaskStarter = std::function<void(std::function<void()> task)>;

  ~CWorker() { StopAndJoin(); }

  // For every worker started from now on; empty: threads.
  static void SetTaskStarter(TaskStarter starter) { Starter() = std::move(starter); }
  // The task starter's front end calls this around what it runs while a
  // worker task waits: that code is not the worker. Returns the one it hid.
  static const CWorker* SwapCurrent(const CWorker* worker) {
    const CWorker* previous = CurrentWorker();
    CurrentWorker() = worker;
    return previous;
  }

  // False (and nothing started) while a worker still runs.
  bool Start(std::function<void()> body) {
    if (m_Running) return false;
    if (m_Thread.joinable()) m_Thread.join();  // a finished worker
    m_StopRequested = false;
    m_Running = true;
    if (Starter()) {
      // Nothing to join: the task ends on the one thread, and a page outlives it.
      Starter()([this, body = std::move(body)] {
        const CWorker* outer = SwapCurrent(this);
        body();
        SwapCurrent(outer);
        m_Running = false;
      });
      return true;
    }
    m_Thread = std::thread([this, body = std::move(body)] {
      CurrentWorker() = this;
      body();
      m_Running = false;
    });
    return true;
  }
  bool IsRunning() const { return m_Running; }
  // True when called from the worker's own thread.
  bool IsCurrentThread() const { return CurrentWorker() == this; }
  void Join() {
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) m_Thread.join();
  }
  void RequestStop() { m_StopRequested = true; }
  void StopAndJoin() {
    RequestStop();
    Join();
  }
  const std::atomic<bool>& StopRequested() const { return m_StopRequested; }

 private:
  static TaskStarter& Starter() {
    static TaskStarter starter;
    return starter;
  }
  static const CWorker*& CurrentWorker() {
    thread_local const CWorker* current = nullptr;
    return current;
  }

  std::atomic<bool> m_Running{false};
  std::atomic<bool> m_StopRequested{false};
  std::thread m_Thread;
};

}  // namespace zarvo
