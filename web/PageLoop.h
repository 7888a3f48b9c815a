#pragma once
// The page's one thread, shared by the dialog's handlers and its worker.
//
// The page runs the blocking core without threads: every wait of the core
// goes through this clock, and a wait suspends the module (Asyncify) and
// gives the browser its turn, so the page repaints and takes input while a
// run waits for its controller. One call into the module may be suspended at
// a time, so all work goes through one pump: the page posts each handler
// call, and Pump runs the posted calls and the worker task in turn. While the
// worker task waits, the calls posted meanwhile run inside its wait, as the
// window's thread runs beside a worker thread on the desktop.
//
// Time is real, or virtual for the simulated controller in the tests: the
// virtual clock jumps to the end of every wait and yields to the browser
// only every few milliseconds of real time, so a simulated update takes well
// under a second and the page still repaints.
#include <deque>
#include <functional>

#include "base/Clock.h"

namespace zarvo {

class CPageLoop final : public IClock {
 public:
  explicit CPageLoop(bool virtualTime);

  Millis Now() override;
  void SleepFor(Millis ms) override;
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis deadline) override;

  // Queues a handler call, and cuts short a wait of the worker so it runs soon.
  void Post(std::function<void()> call);
  // The dialog's worker starter: the task runs from Pump once the handler
  // that started it has returned.
  void StartTask(std::function<void()> task);
  // Runs posted calls and tasks until none is left (the page calls it
  // asynchronously whenever it has posted something).
  void Pump();
  bool VirtualTime() const { return m_Virtual; }
  // A modal wait (a message box that is open): the calls posted meanwhile
  // run, as a modal box runs the window's events, until holding() is false.
  // Real time whatever the clock: it waits for the user.
  void WaitWhile(const std::function<bool()>& holding);

 private:
  // A worker task is running, and not a call that the page made while it is suspended.
  bool OnWorker() const;
  // At most ms of real time: less when the browser delivers something (the
  // caller looks again), or, with wakeOnPost, when a call is posted (the
  // caller runs it).
  void Suspend(Millis ms, bool wakeOnPost);
  // The worker waits: what was posted meanwhile runs now, not as the worker.
  void RunPostedBesideWorker();
  // Virtual time: the browser gets its turn every few milliseconds.
  void YieldNowAndThen();

  bool m_Virtual;
  Millis m_VirtualNow = 0;
  double m_LastYield = 0;
  std::deque<std::function<void()>> m_Posted;
  std::deque<std::function<void()>> m_Tasks;
};

}  // namespace zarvo
