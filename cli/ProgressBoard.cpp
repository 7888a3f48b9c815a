#include "cli/ProgressBoard.h"

namespace zarvo::cli {

CProgressBoard::CProgressBoard(COutput& output, std::size_t lines) : m_Output(output), m_Lines(lines) {
  m_Output.Write(std::string(lines, '\n'));
}

void CProgressBoard::Show(std::size_t line, const std::string& text) {
  if (line >= m_Lines) return;
  const std::string up = std::to_string(m_Lines - line);
  // Up to the line, over it (\x1b[K clears what a longer text drew), and
  // back down: one write, so that two runs' redraws never mix.
  m_Output.Write("\x1b[" + up + "A\r" + text + "\x1b[K\x1b[" + up + "B\r");
}

}  // namespace zarvo::cli
