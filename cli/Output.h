#pragma once
// Plain text or one JSON object per line: every subcommand reports through this.
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace zarvo::cli {

// The JSON text of one value. File names are bytes on Linux and need not be
// UTF-8; nlohmann's dump throws on such bytes by default, which ended the
// program. They are written as U+FFFD instead.
inline std::string JsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class COutput {
 public:
  COutput(std::ostream& out, std::ostream& err, bool json, bool terminal)
      : m_Out(out), m_Err(err), m_Json(json), m_Terminal(terminal) {}

  bool Json() const { return m_Json; }
  bool Terminal() const { return m_Terminal && !m_Json; }
  std::ostream& Out() { return m_Out; }
  // Text for people: standard output, or standard error under --json so that
  // nothing but JSON reaches standard output.
  std::ostream& Text() { return m_Json ? m_Err : m_Out; }
  std::ostream& Err() { return m_Err; }
  // The run's result as the JSON output names it, for a trace's last line.
  void NoteResult(std::string code, std::string reason) {
    m_ResultCode = std::move(code);
    m_ResultReason = std::move(reason);
  }
  const std::string& ResultCode() const { return m_ResultCode; }
  const std::string& ResultReason() const { return m_ResultReason; }
  // The end of the run, before the line that closes the output (the JSON
  // result or summary): the trace is written then, so that the line carries
  // the exit code the process really ends with, which onEnd returns.
  std::function<int(int)> onEnd;
  int End(int exitCode) {
    if (!m_Ended) m_EndCode = onEnd ? onEnd(exitCode) : exitCode;
    m_Ended = true;
    return m_EndCode;
  }
  bool Ended() const { return m_Ended; }
  // What the image file holds, for a trace; called by the commands that read one.
  std::function<void(const nlohmann::json&)> onImage;
  void NoteImage(const nlohmann::json& facts) {
    if (onImage) onImage(facts);
  }

  // Writes and events of several controllers' runs come from threads of
  // their own: each goes out whole.
  void Event(const std::string& name, nlohmann::json fields) {
    fields["event"] = name;
    Write(JsonText(fields) + '\n');
  }
  void Write(const std::string& text) {
    std::lock_guard lock(m_WriteMutex);
    m_Out << text << std::flush;
  }
  void WriteErr(const std::string& text) {
    std::lock_guard lock(m_WriteMutex);
    m_Err << text << std::flush;
  }

 private:
  std::ostream& m_Out;
  std::ostream& m_Err;
  bool m_Json;
  bool m_Terminal;
  std::mutex m_WriteMutex;
  std::string m_ResultCode;
  std::string m_ResultReason;
  bool m_Ended = false;
  int m_EndCode = 0;
};

}  // namespace zarvo::cli
