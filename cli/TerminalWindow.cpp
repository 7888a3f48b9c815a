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
    m_Output.Event("progress", event);
  } else if (m_Output.Terminal()) {
    Redraw();
  } else {
    m_Output.Out() << "progress " << position << "%\n" << std::flush;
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
  // \x1b[K clears what a longer line drew before.
  m_Output.Out() << '\r' << line << "\x1b[K" << std::flush;
  m_LineShown = true;
}

void CTerminalWindow::EndLine() {
  if (m_LineShown) m_Output.Out() << '\n' << std::flush;
  m_LineShown = false;
}

void CTerminalWindow::ShowCountdown(int secondsLeft) {
  std::lock_guard lock(m_Mutex);
  if (secondsLeft == m_LastCountdown) return;
  m_LastCountdown = secondsLeft;
  if (m_Output.Json())
    m_Output.Event("state", {{"phase", PhaseCode(Phase::Waiting)}, {"secondsLeft", secondsLeft}});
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
    if (m_Output.Json()) {
      m_Output.Event("message", {{"text", Trim(text)}, {"caption", caption}});
    } else {
      // The texts break lines the Windows way; a terminal wants line feeds only.
      std::string lines = Trim(text);
      std::erase(lines, '\r');
      m_Output.Out() << lines << '\n' << std::flush;
    }
    NoteWrite();
  }
}

void CTerminalWindow::OnPhase(Phase phase) {
  std::lock_guard lock(m_Mutex);
  if (m_Phase == phase) return;
  m_Phase = phase;
  m_Notice.clear();
  m_LastCountdown = -1;
  if (m_Output.Json()) {
    m_Output.Event("state", {{"phase", PhaseCode(phase)}, {"text", PhaseLabel(phase)}});
  } else if (m_Output.Terminal()) {
    Redraw();
  } else {
    m_Output.Out() << "... " << PhaseLabel(phase) << '\n' << std::flush;
  }
  NoteWrite();
}

void CTerminalWindow::OnChunkResent(int chunk, std::uint32_t address, int attempt) {
  std::lock_guard lock(m_Mutex);
  const std::string notice =
      "chunk " + std::to_string(chunk) + " at " + Hex(address) + " sent again (attempt " + std::to_string(attempt) + ")";
  if (m_Output.Json()) {
    m_Output.Event("resend", {{"phase", PhaseCode(Phase::Writing)},
                              {"chunk", chunk},
                              {"address", Hex(address)},
                              {"attempt", attempt}});
  } else if (m_Output.Terminal()) {
    m_Notice = notice;
    Redraw();
  } else {
    m_Output.Err() << "notice: " << notice << '\n' << std::flush;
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

std::string CTerminalWindow::DeviceVersionText() const {
  std::lock_guard lock(m_Mutex);
  return m_DeviceVersionText;
}

}  // namespace zarvo::cli
