#pragma once
// One run of an update as an object: the state it is in, what it has sent
// that changes the controller, and the deadline it waits for. The dialog
// owns one and begins it at "Update"; the update steps move it from state to
// state; every face is told each move through the listener, and reads the
// state from here instead of keeping flags of its own.
#include <atomic>
#include <optional>

#include "base/Clock.h"
#include "update/RunState.h"
#include "update/UpdateListener.h"

namespace zarvo {

// How long a controller may take to come back with its new firmware after
// the finish command before the run ends without confirming it.
inline constexpr Millis kConfirmDeadline = 15000;

class CRun {
 public:
  explicit CRun(IUpdateListener& listener) : m_Listener(listener) {}

  // A new run starts (from Idle or the end of the last one) in Checking.
  // startedInApplication: the controller runs its application now, so a
  // loader found later is one this run asked for.
  void Begin(bool startedInApplication);
  // Moves to `state` when the table allows it and tells the listener; a move
  // that the table does not allow is refused (false) and changes nothing.
  bool Enter(RunState state);
  // Ends the run with `result`: fills in what the controller holds and
  // moves to the end state that the result names.
  void End(RunResult& result, bool inLoaderNow);

  RunState State() const { return m_State; }
  bool Active() const { return m_State != RunState::Idle && !IsEnd(m_State); }
  // From the switch request (or the first erase) on, until the run ends:
  // stopping it now leaves the controller other than it was.
  bool ChangesController() const { return Active() && (m_Switched || m_Erased); }
  bool Switched() const { return m_Switched; }
  // Waited for the user to put the controller into its loader, without a
  // request to switch.
  bool EnteredByHand() const { return m_EnteredByHand; }
  // Went past checking the image (from then on the controller may have been
  // switched, erased or written), and past the finish command.
  bool PastChecking() const { return m_Switched || m_EnteredByHand || m_Erased; }
  bool Finished() const { return m_Finished; }
  bool StartedInApplication() const { return m_StartedInApplication; }
  // A run that found nothing to do (an arrival that turned out to need no
  // update): as if it had not begun, without a word.
  void Abandon() {
    ClearDeadline();
    m_State = RunState::Idle;
  }
  bool Erased() const { return m_Erased; }

  // What the controller holds now, for a run that ends here; inLoaderNow:
  // it was last seen in one of its loaders.
  ControllerHolds HoldsNow(bool inLoaderNow) const;

  // The wait of Waiting and Restarting: the clock time at which it ends.
  void SetDeadline(Millis at) { m_Deadline = at; }
  void ClearDeadline() { m_Deadline = kNoDeadline; }
  std::optional<Millis> Deadline() const {
    const Millis at = m_Deadline;
    return at == kNoDeadline ? std::nullopt : std::optional(at);
  }

  // Events that do not change the state.
  void Progress(std::uint32_t done, std::uint32_t total) { m_Listener.OnProgress(done, total); }
  void TimeLeft(Millis left) { m_Listener.OnTimeLeft(left); }
  void Retry(const RunRetry& retry) { m_Listener.OnRetry(retry); }

 private:
  static constexpr Millis kNoDeadline = ~Millis{0};
  IUpdateListener& m_Listener;
  std::atomic<RunState> m_State{RunState::Idle};
  std::atomic<bool> m_Switched{false};
  std::atomic<bool> m_Erased{false};
  std::atomic<bool> m_Finished{false};
  std::atomic<bool> m_EnteredByHand{false};
  std::atomic<bool> m_StartedInApplication{false};
  std::atomic<Millis> m_Deadline{kNoDeadline};
};

}  // namespace zarvo
