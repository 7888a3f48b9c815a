#pragma once
// --record FILE for the window: the backend seen through a trace for the whole
// session, and the trace's last line from the last run that ended. The window
// may run several updates or none; the last line holds the last run's code
// and reason ("none" when no run ended) and the program's own exit code.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "trace/Recording.h"
#include "trace/Trace.h"
#include "update/UpdateListener.h"

namespace zarvo {

// What the last line says of a window session with no run that ended.
inline constexpr std::string_view kNoRunCode = "none";
// The program's exit code when the trace cannot be written (the command
// line's for a file it cannot create).
inline constexpr int kExitTraceNotWritten = 73;

class CWindowRecording final : public CForwardingListener {
 public:
  // Times count from now on clock. The window's reports go on to next.
  CWindowRecording(IHidBackend& inner, IClock& clock, std::vector<std::string> commandLine,
                   IUpdateListener* next = nullptr);

  // The backend the window speaks through; it and the devices opened through
  // it must go before this object.
  IHidBackend& Backend() { return m_Backend; }
  void OnRunEnded(const RunResult& result) override;

  // Once the window has gone: the last line, then the file. False, with the
  // reason in *error, when it cannot be written.
  bool Finish(const std::string& path, int exitCode, std::string* error);
  // The whole trace after Finish.
  std::string Text() const { return m_Trace.Text(); }

 private:
  CTraceWriter m_Trace;
  CRecordingBackend m_Backend;
  std::mutex m_Mutex;
  std::optional<RunResult> m_LastRun;
};

}  // namespace zarvo
