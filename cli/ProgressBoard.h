#pragma once
// Several controllers updated side by side on a terminal: one line each, in
// port order, every line redrawn in place while the others stay, and messages
// printed whole above the lines.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "cli/Output.h"

namespace zarvo::cli {

class CProgressBoard {
 public:
  // Puts `lines` empty lines on the terminal; the cursor waits below them.
  // columns: the terminal's width; a line is cut to fit it, since a line that
  // wraps would move every line below it out of place.
  CProgressBoard(COutput& output, std::size_t lines, std::size_t columns = 80);
  // Puts `count` more empty lines below the board's (a station's new port).
  void AddLines(std::size_t count);
  std::size_t Lines();
  // Redraws one line (0 is the top one) and puts the cursor back below.
  void Show(std::size_t line, const std::string& text);
  // Prints text (lines ended by '\n' or not) above the board, which is then
  // drawn again below it: a message must be read whole, not cut.
  void Note(const std::string& text);

 private:
  std::string Fit(const std::string& text) const;

  COutput& m_Output;
  std::size_t m_Columns;
  std::mutex m_Mutex;
  std::vector<std::string> m_Texts;  // what each line shows
};

}  // namespace zarvo::cli
