#pragma once
// The window program's arguments: zarvo-update-gui [--simulate KIND]
// [--record TRACE] [--verbose] [FILE], and --help and --version, which need no display and so
// are answered before the application object is made.
#include <optional>
#include <string>
#include <vector>

namespace zarvo {

struct GuiArguments {
  enum class Action { Run, Help, Version, Mistake };
  Action action = Action::Run;
  std::optional<std::string> simulate;  // KIND[:FAULT[=VALUE]]..., checked
  std::optional<std::string> record;  // the trace file to write when the window closes
  bool verbose = false;
  std::optional<std::string> file;  // as given; the program makes it absolute
  std::string mistake;              // what is wrong, for Action::Mistake
};

// words: the arguments after the program's name. "--" ends the options, so a
// FILE may begin with "-". The first of --help and --version ends the parse
// and wins over a mistake before it, so that "--help" always helps.
GuiArguments ParseGuiArguments(const std::vector<std::string>& words);

// The text of --help.
std::string GuiUsage();

}  // namespace zarvo
