#include "update/Run.h"

#include <string>

#include "base/DebugOutput.h"

namespace zarvo {

void CRun::Begin(bool startedInApplication) {
  m_State = RunState::Idle;
  m_Switched = false;
  m_Erased = false;
  m_Finished = false;
  m_EnteredByHand = false;
  m_StartedInApplication = startedInApplication;
  ClearDeadline();
  Enter(RunState::Checking);
}

bool CRun::Enter(RunState state) {
  const RunState from = m_State;
  if (from == state) return true;
  if (!TransitionAllowed(from, state)) {
    DebugOutput("run: no transition from " + std::string(RunStateCode(from)) + " to " +
                std::string(RunStateCode(state)) + "\n");
    return false;
  }
  m_State = state;
  if (state == RunState::Switching) m_Switched = true;
  if (state == RunState::Erasing) m_Erased = true;
  if (state == RunState::Restarting) m_Finished = true;
  if (state == RunState::Waiting && !m_Switched) m_EnteredByHand = true;
  m_Listener.OnState(state);
  return true;
}

ControllerHolds CRun::HoldsNow(bool inLoaderNow) const {
  if (m_Finished) return m_State == RunState::Confirmed ? ControllerHolds::NewImage : ControllerHolds::Unknown;
  if (m_Erased) return ControllerHolds::LoaderErased;
  // Asked into its loader: there if it came; anywhere if it did not.
  if (m_Switched || m_State == RunState::Waiting)
    return inLoaderNow ? ControllerHolds::LoaderIntact : ControllerHolds::Unknown;
  return inLoaderNow ? ControllerHolds::LoaderIntact : ControllerHolds::Unchanged;
}

void CRun::End(RunResult& result, bool inLoaderNow) {
  if (m_State == RunState::Idle) m_State = RunState::Checking;  // ended as it began: no controller, no image
  RunState to = EndStateOf(result);
  // An end that the table does not lead to from here (a refusal once the
  // controller was erased) is a failure.
  if (!TransitionAllowed(m_State, to)) to = RunState::Failed;
  result.holds = to == RunState::Confirmed ? ControllerHolds::NewImage : HoldsNow(inLoaderNow);
  // Broken off anywhere in a step: whatever that step had sent may have arrived.
  if (result.end == RunEnd::BrokeOff) result.holds = ControllerHolds::Unknown;
  ClearDeadline();
  Enter(to);
}

}  // namespace zarvo
