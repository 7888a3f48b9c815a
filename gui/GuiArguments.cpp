#include "gui/GuiArguments.h"

#include <string_view>

#include "family/ControllerTable.h"
#include "sim/SimSpelling.h"

namespace zarvo {

std::string GuiUsage() {
  return std::string("Usage: zarvo-update-gui [--simulate KIND] [--record TRACE] [--verbose] [FILE]\n") +
         "Updates the firmware of a USB game controller.\n"
         "\n"
         "With FILE, the window opens that firmware image as \"Open\" would, once it is shown.\n"
         "\n"
         "Options:\n"
         "  --simulate KIND  work on one simulated controller of identity KIND\n"
         "                   (" + KindNamesText() + ", or the letter alone), with the faults\n"
         "                   spelled after it: KIND[:FAULT[=VALUE]]...\n"
         "  --record TRACE   write every report exchanged to this trace file when the\n"
         "                   window closes or a signal ends the program\n"
         "  --verbose        write the diagnostic lines to standard error\n"
         "  -h, --help       show this text and exit\n"
         "  --version        show the version and exit\n"
         "\n"
         "Faults of the simulated controller, e.g. --simulate KindC:refuse-chunk=5\n"
         "(chunks are counted from 0 in every transfer; TIME is 800ms or 15s):\n" +
         SimFaultHelp("  ");
}

GuiArguments ParseGuiArguments(const std::vector<std::string>& words) {
  GuiArguments result;
  bool optionsEnded = false;
  auto mistake = [&result](std::string text) {
    if (result.action == GuiArguments::Action::Run) {
      result.action = GuiArguments::Action::Mistake;
      result.mistake = std::move(text);
    }
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!optionsEnded && word.size() > 1 && word[0] == '-') {
      if (word == "--") {
        optionsEnded = true;
      } else if (word == "--help" || word == "-h" || word == "-?" || word == "--help-all") {
        return GuiArguments{.action = GuiArguments::Action::Help};
      } else if (word == "--version" || word == "-v") {
        return GuiArguments{.action = GuiArguments::Action::Version};
      } else if (word == "--verbose") {
        result.verbose = true;
      } else if (word == "--simulate" || word.rfind("--simulate=", 0) == 0) {
        if (word != "--simulate")
          result.simulate = word.substr(std::string_view("--simulate=").size());
        else if (i + 1 < words.size())
          result.simulate = words[++i];
        else
          mistake("--simulate needs a KIND");
        std::string error;
        if (result.simulate && !ParseSimSpelling(*result.simulate, &error)) mistake("--simulate: " + error);
      } else if (word == "--record") {
        if (i + 1 < words.size())
          result.record = words[++i];
        else
          mistake("--record needs a TRACE file");
      } else if (word.rfind("--record=", 0) == 0) {
        if (word.size() > std::string_view("--record=").size())
          result.record = word.substr(std::string_view("--record=").size());
        else
          mistake("--record needs a TRACE file");
      } else {
        mistake("unknown option '" + word + "'");
      }
    } else if (!result.file) {
      result.file = word;
    } else {
      mistake("unexpected argument '" + word + "' (one FILE at most)");
    }
  }
  return result;
}

}  // namespace zarvo
