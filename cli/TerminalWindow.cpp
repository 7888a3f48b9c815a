#include "cli/TerminalWindow.h"

#include <algorithm>

namespace zarvo::cli {
namespace {

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

void CTerminalWindow::SetProgress(int position) {
  std::lock_guard lock(m_Mutex);
  ShowProgress(position);
}

void CTerminalWindow::ShowProgress(int position) {
  if (!m_ShowProgress || position <= m_LastPercent) return;
  // Without a terminal, a line every ten per cent is enough.
  if (!m_Output.Json() && !m_Output.Terminal() && m_LastPercent >= 0 && position / 10 == m_LastPercent / 10 &&
      position != 100)
    return;
  m_LastPercent = position;
  if (m_Output.Json()) {
    m_Output.Event("progress", {{"percent", position}});
  } else if (m_Output.Terminal()) {
    constexpr int kWidth = 40;
    const int filled = std::clamp(position, 0, 100) * kWidth / 100;
    m_Output.Out() << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
                   << std::string(static_cast<std::size_t>(kWidth - filled), '.') << "] " << position << "%  "
                   << std::flush;
    m_BarShown = true;
  } else {
    m_Output.Out() << "progress " << position << "%\n" << std::flush;
  }
}

void CTerminalWindow::EndProgressLine() {
  if (m_BarShown) m_Output.Out() << '\n';
  m_BarShown = false;
}

void CTerminalWindow::SetEditText(Edit edit, const std::string& text) {
  std::lock_guard lock(m_Mutex);
  if (edit == Edit::DeviceVersion) m_DeviceVersionText = text;
}

void CTerminalWindow::MessageBox(const std::string& text, const std::string& caption) {
  {
    std::lock_guard lock(m_Mutex);
    EndProgressLine();
    if (m_Output.Json()) {
      m_Output.Event("state", {{"text", Trim(text)}, {"caption", caption}});
    } else {
      // The texts break lines the Windows way; a terminal wants line feeds only.
      std::string lines = Trim(text);
      std::erase(lines, '\r');
      m_Output.Out() << lines << '\n' << std::flush;
    }
  }
  if (onMessage) onMessage(text);
}

void CTerminalWindow::OnState(const std::string& text) {
  std::lock_guard lock(m_Mutex);
  EndProgressLine();
  if (m_Output.Json())
    m_Output.Event("state", {{"text", text}});
  else
    m_Output.Out() << "... " << text << '\n' << std::flush;
}

void CTerminalWindow::OnRunEnded(const RunResult& result) {
  std::lock_guard lock(m_Mutex);
  if (result.Ok()) ShowProgress(100);
  m_ShowProgress = false;
  EndProgressLine();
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
