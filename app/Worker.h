#pragma once
// The dialog's one worker thread: the dialog knows whether it runs, never
// starts a second, can ask it to stop between two exchanges, and joins it.
#include <atomic>
#include <functional>
#include <thread>

namespace zarvo {

class CWorker {
 public:
  ~CWorker() { StopAndJoin(); }

  // False (and nothing started) while a worker still runs.
  bool Start(std::function<void()> body) {
    if (m_Running) return false;
    if (m_Thread.joinable()) m_Thread.join();  // a finished worker
    m_StopRequested = false;
    m_Running = true;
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
  static const CWorker*& CurrentWorker() {
    thread_local const CWorker* current = nullptr;
    return current;
  }

  std::atomic<bool> m_Running{false};
  std::atomic<bool> m_StopRequested{false};
  std::thread m_Thread;
};

}  // namespace zarvo
