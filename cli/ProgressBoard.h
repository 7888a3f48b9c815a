#pragma once
// Several controllers updated side by side on a terminal: one line each, in
// port order, every line redrawn in place while the others stay.
#include <cstddef>
#include <string>

#include "cli/Output.h"

namespace zarvo::cli {

class CProgressBoard {
 public:
  // Puts `lines` empty lines on the terminal; the cursor waits below them.
  CProgressBoard(COutput& output, std::size_t lines);
  // Redraws one line (0 is the top one) and puts the cursor back below.
  void Show(std::size_t line, const std::string& text);

 private:
  COutput& m_Output;
  std::size_t m_Lines;
};

}  // namespace zarvo::cli
