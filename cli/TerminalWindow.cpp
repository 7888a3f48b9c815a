#include "cli/TerminalWindow.h"

#include <algorithm>

#include "ui/Catalogue.h"
#include "wire/HexText.h"

namespace zarvo::cli {
namespace {

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \r\n");
  return text.substr(first, last - first + 1);
}

// English in the JSON state events; Tr gives a person's terminal its own.
std::string_view PhaseLabel(RunState phase) {
  switch (phase) {
    case RunState::Checking: return TrMark("checking the image");
    case RunState::Switching: return TrMark("asking the controller into its loader");
    case RunState::Waiting: return TrMark("waiting for the controller to restart in its loader");
    case RunState::Erasing: return TrMark("erasing");
    case RunState::Writing: return TrMark("writing");
    case RunState::Verifying: return TrMark("verifying");
    case RunState::Finishing: return TrMark("finishing");
    case RunState::Restarting: return TrMark("waiting for the controller to restart with its new firmware");
    case RunState::Confirming: return TrMark("asking the controller its version");
    default: break;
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
    if (m_Phase) event["phase"] = RunStateCode(*m_Phase);
    Event("progress", event);
  } else if (m_Output.Terminal()) {
    Redraw();
  } else {
    WriteOut(Tr("progress {percent}%", {{"percent", std::to_string(position)}}) + '\n');
  }
}

void CTerminalWindow::Redraw() {
  constexpr int kWidth = 30;
  std::string line = m_Phase ? Tr(PhaseLabel(*m_Phase)) : std::string();
  if ((m_Phase == RunState::Waiting || m_Phase == RunState::Restarting) && m_LastCountdown >= 0)
    line = Tr("{phase} ({seconds} s)", {{"phase", line}, {"seconds", std::to_string(m_LastCountdown)}});
  if (m_LastPercent >= 0 && m_Phase != RunState::Waiting && m_Phase != RunState::Switching &&
      m_Phase != RunState::Restarting && m_Phase != RunState::Confirming) {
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

void CTerminalWindow::OnTimeLeft(Millis left) {
  std::lock_guard lock(m_Mutex);
  const int secondsLeft = static_cast<int>((left + 999) / 1000);
  // The dialog's deadline starts before the switch request goes out.
  if (secondsLeft == m_LastCountdown || (m_Phase != RunState::Waiting && m_Phase != RunState::Restarting)) return;
  m_LastCountdown = secondsLeft;
  if (m_Output.Json())
    Event("state", {{"phase", RunStateCode(*m_Phase)}, {"secondsLeft", secondsLeft}});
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

void CTerminalWindow::OnState(RunState phase) {
  std::lock_guard lock(m_Mutex);
  if (m_Phase == phase) return;
  m_Phase = phase;
  m_Notice.clear();
  m_LastCountdown = -1;
  if (m_Output.Json()) {
    Event("state", {{"phase", RunStateCode(phase)}, {"text", PhaseLabel(phase)}});
  } else if (m_Output.Terminal()) {
    Redraw();
  } else {
    WriteOut("... " + Tr(PhaseLabel(phase)) + '\n');
  }
  NoteWrite();
}

void CTerminalWindow::OnRetry(const RunRetry& retry) {
  std::lock_guard lock(m_Mutex);
  const int chunk = retry.chunk;
  const std::uint32_t address = retry.address;
  const int attempt = retry.attempt;
  const std::string notice = Tr("no answer to chunk {chunk} at {address}, trying again {attempt} of {attempts}",
                                {{"chunk", std::to_string(chunk)},
                                 {"address", Hex(address)},
                                 {"attempt", std::to_string(attempt)},
                                 {"attempts", std::to_string(retry.attempts)}});
  if (m_Output.Json()) {
    Event("resend", {{"phase", RunStateCode(RunState::Writing)},
                              {"chunk", chunk},
                              {"address", Hex(address)},
                              {"attempt", attempt},
                              {"attempts", retry.attempts}});
  } else if (m_Output.Terminal()) {
    m_Notice = notice;
    Redraw();
  } else {
    WriteErr(Tr("notice: {notice}", {{"notice", notice}}) + '\n');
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






std::string CTerminalWindow::DeviceVersionText() const {
  std::lock_guard lock(m_Mutex);
  return m_DeviceVersionText;
}

}  // namespace zarvo::cli
