/*
 * Keeps the result of the latest run that ended, under a mutex, while passing it on to the next
 * listener, and closes the trace with that result at the end of the session.
 */
#include "gui/WindowRecording.h"

namespace zarvo {

CWindowRecording::CWindowRecording(IHidBackend& inner, IClock& clock, std::vector<std::string> commandLine,
                                   IUpdateListener* next)
    : CForwardingListener(next), m_Trace(std::move(commandLine)), m_Backend(inner, m_Trace) {
  m_Trace.StartClock(clock);
}

void CWindowRecording::OnRunEnded(const RunResult& result) {
  {
    std::lock_guard lock(m_Mutex);
    m_LastRun = result;
  }
  // Forwarded after the inner scope has let go of m_Mutex, so the next listener never runs with it
  // held.
  CForwardingListener::OnRunEnded(result);
}

bool CWindowRecording::Finish(const std::string& path, int exitCode, std::string* error) {
  m_Trace.StopClock();
  std::optional<RunResult> last;
  {
    std::lock_guard lock(m_Mutex);
    last = m_LastRun;
  }
  if (!last)
    m_Trace.Finish(std::string(kNoRunCode), exitCode, {});
  else
    m_Trace.Finish(std::string(RunEndCode(last->end)), exitCode, last->Ok() ? std::string() : last->reason);
  return m_Trace.Save(path, error);
}

}  // namespace zarvo
