#include "cli/ProgressBoard.h"

#include "cli/TextEscape.h"

namespace zarvo::cli {

CProgressBoard::CProgressBoard(COutput& output, std::size_t lines, std::size_t columns)
    : m_Output(output), m_Columns(columns > 1 ? columns : 80), m_Texts(lines) {
  m_Output.Write(std::string(lines, '\n'));
}

std::string CProgressBoard::Fit(const std::string& text) const {
  // One column less than the width: a line that fills the last column makes
  // some terminals wrap at once.
  return FitColumns(text, m_Columns - 1);
}

void CProgressBoard::AddLines(std::size_t count) {
  std::lock_guard lock(m_Mutex);
  m_Texts.resize(m_Texts.size() + count);
  m_Output.Write(std::string(count, '\n'));
}

std::size_t CProgressBoard::Lines() {
  std::lock_guard lock(m_Mutex);
  return m_Texts.size();
}

void CProgressBoard::Show(std::size_t line, const std::string& text) {
  std::lock_guard lock(m_Mutex);
  if (line >= m_Texts.size()) return;
  m_Texts[line] = Fit(text);
  const std::string up = std::to_string(m_Texts.size() - line);
  // Up to the line, over it (\x1b[K clears what a longer text drew), and
  // back down: one write, so that two runs' redraws never mix.
  m_Output.Write("\x1b[" + up + "A\r" + m_Texts[line] + "\x1b[K\x1b[" + up + "B\r");
}

void CProgressBoard::Note(const std::string& text) {
  std::lock_guard lock(m_Mutex);
  // Up to the board's top, clear it and all below, the message, then the
  // board again; one write.
  std::string out = m_Texts.empty() ? std::string() : "\x1b[" + std::to_string(m_Texts.size()) + "A\r\x1b[J";
  out += text;
  if (text.empty() || text.back() != '\n') out += '\n';
  for (const std::string& line : m_Texts) out += line + '\n';
  m_Output.Write(out);
}

}  // namespace zarvo::cli
