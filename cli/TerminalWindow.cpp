#include "cli/TerminalWindow.h"

#include <algorithm>

#include "wire/HexText.h"

namespace zarvo::cli {
namespace {

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \r\n");
  return text.substr(first, last - first + 1);
}

std::string_view PhaseLabel(Phase phase) {
  switch (phase) {
    case Phase::Checking: return "checking the image";
    case Phase::Switching: return "asking the controller into its loader";
    case Phase::Waiting: return "waiting for the controller to restart in its loader";
    case Phase::Erasing: return "erasing";
    case Phase::Writing: return "writing";
    case Phase::Verifying: return "verifying";
    case Phase::Finishing: return "restarting the controller";
    case Phase::Done: return "done";
  }
  return "";
}

}  // namespace

void CTerminalWindow::ShareOutput(const std::string& port, const std::string& label, CProgressBoard* board,
                                  std::size_t line) {
  std::lock_guard lock(m_Mutex);
  m_Port = port;
  m_Label = label;
  m_Board = board;
  m_BoardLine = line;
}

void CTerminalWindow::ShowOutcome(const std::string& text) {
  std::lock_guard lock(m_Mutex);
  if (!m_Board || !m_Output.Terminal()) return;
  m_Notice = text;
  Redraw();
}

void CTerminalWindow::Event(const std::string& name, nlohmann::json fields) {
  if (!m_Label.empty()) {
    // One of several: its port, and its path where the system tells no port.
    fields["port"] = m_Port;
    if (m_Port.empty()) fields["path"] = m_Label;
  }
  m_Output.Event(name, std::move(fields));
}

namespace {

std::string AfterPort(const std::string& port, const std::string& text) {
  if (port.empty()) return text;
  std::string prefixed;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
    prefixed += port + ": " + text.substr(start, stop - start);
    start = stop;
  }
  return prefixed;
}

}  // namespace

void CTerminalWindow::WriteOut(const std::string& text) { m_Output.Write(AfterPort(m_Label, text)); }

void CTerminalWindow::WriteErr(const std::string& text) { m_Output.WriteErr(AfterPort(m_Label, text)); }

void CTerminalWindow::SetProgress(int position) {
  std::lock_guard lock(m_Mutex);
  ShowProgress(position);
  NoteWrite();
}

void CTerminalWindow::NoteWrite() {
  if (!m_Output.Out()) m_OutputFailed = true;
}

void CTerminalWindow::ShowProgress(int position) {
  if (!m_ShowProgress || position <= m_LastPercent) return;
  // Without a terminal, a line every ten per cent is enough.
  if (!m_Output.Json() && !m_Output.Terminal() && m_LastPercent >= 0 && position / 10 == m_LastPercent / 10 &&
      position != 100)
    return;
  m_LastPercent = position;
  if (m_Output.Json()) {
    nlohmann::json event{{"percent", position}};
    if (m_Phase) event["phase"] = PhaseCode(*m_Phase);
    Event("progress", event);
  } else if (m_Output.Terminal()) {
    Redraw();
  } else {
    WriteOut("progress " + std::to_string(position) + "%\n");
  }
}

void CTerminalWindow::Redraw() {
  constexpr int kWidth = 30;
  std::string line = m_Phase ? std::string(PhaseLabel(*m_Phase)) : std::string();
  if (m_Phase == Phase::Waiting && m_LastCountdown >= 0) line += " (" + std::to_string(m_LastCountdown) + " s)";
  if (m_LastPercent >= 0 && m_Phase != Phase::Waiting && m_Phase != Phase::Switching) {
    const int filled = std::clamp(m_LastPercent, 0, 100) * kWidth / 100;
    line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
            std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " + std::to_string(m_LastPercent) + "%";
  }
  if (!m_Notice.empty()) line += "  " + m_Notice;
  if (m_Board) {
    m_Board->Show(m_BoardLine, m_Label + "  " + line);
    return;
  }
  // \x1b[K clears what a longer line drew before.
  m_Output.Write('\r' + line + "\x1b[K");
  m_LineShown = true;
}

void CTerminalWindow::EndLine() {
  if (m_LineShown) m_Output.Write("\n");
  m_LineShown = false;
}

void CTerminalWindow::ShowCountdown(int secondsLeft) {
  std::lock_guard lock(m_Mutex);
  if (secondsLeft == m_LastCountdown) return;
  m_LastCountdown = secondsLeft;
  if (m_Output.Json())
    Event("state", {{"phase", PhaseCode(Phase::Waiting)}, {"secondsLeft", secondsLeft}});
  else if (m_Output.Terminal())
    Redraw();
  NoteWrite();
}

void CTerminalWindow::SetEditText(Edit edit, const std::string& text) {
  std::lock_guard lock(m_Mutex);
  if (edit == Edit::DeviceVersion) m_DeviceVersionText = text;
}

void CTerminalWindow::MessageBox(const std::string& text, const std::string& caption) {
  {
    std::lock_guard lock(m_Mutex);
    EndLine();
    if (m_Board && m_Output.Terminal()) {
      // Printed whole above the board (instructions must be read), after
      // the controller's port.
      std::string lines = Trim(text);
      std::erase(lines, '\r');
      m_Board->Note(AfterPort(m_Label, lines + '\n'));
    } else if (m_Output.Json()) {
      Event("message", {{"text", Trim(text)}, {"caption", caption}});
    } else {
      // The texts break lines the Windows way; a terminal wants line feeds only.
      std::string lines = Trim(text);
      std::erase(lines, '\r');
      WriteOut(lines + '\n');
    }
    NoteWrite();
  }
}

void CTerminalWindow::OnPhase(Phase phase) {
  std::lock_guard lock(m_Mutex);
  if (m_Phase == phase) return;
  m_Phase = phase;
  if (phase != Phase::Checking) m_PastChecking = true;
  m_Notice.clear();
  m_LastCountdown = -1;
  if (m_Output.Json()) {
    Event("state", {{"phase", PhaseCode(phase)}, {"text", PhaseLabel(phase)}});
  } else if (m_Output.Terminal()) {
    Redraw();
  } else {
    WriteOut("... " + std::string(PhaseLabel(phase)) + '\n');
  }
  NoteWrite();
}

void CTerminalWindow::OnChunkResent(int chunk, std::uint32_t address, int attempt) {
  std::lock_guard lock(m_Mutex);
  const std::string notice =
      "chunk " + std::to_string(chunk) + " at " + Hex(address) + " sent again (attempt " + std::to_string(attempt) + ")";
  if (m_Output.Json()) {
    Event("resend", {{"phase", PhaseCode(Phase::Writing)},
                              {"chunk", chunk},
                              {"address", Hex(address)},
                              {"attempt", attempt}});
  } else if (m_Output.Terminal()) {
    m_Notice = notice;
    Redraw();
  } else {
    WriteErr("notice: " + notice + '\n');
  }
  NoteWrite();
}

void CTerminalWindow::OnRunEnded(const RunResult& result) {
  std::lock_guard lock(m_Mutex);
  if (result.Ok()) ShowProgress(100);
  m_ShowProgress = false;
  EndLine();
  m_Result = result;
}

std::optional<RunResult> CTerminalWindow::Result() const {
  std::lock_guard lock(m_Mutex);
  return m_Result;
}

std::optional<Phase> CTerminalWindow::LastPhase() const {
  std::lock_guard lock(m_Mutex);
  return m_Phase;
}

bool CTerminalWindow::WentPastChecking() const {
  std::lock_guard lock(m_Mutex);
  return m_PastChecking;
}

std::string CTerminalWindow::DeviceVersionText() const {
  std::lock_guard lock(m_Mutex);
  return m_DeviceVersionText;
}

}  // namespace zarvo::cli
