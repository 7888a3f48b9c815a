/*
 * Joins the program's name, the compiled-in version and the current title text.
 */
#include "ui/ProgramVersion.h"

#include "ui/Texts.h"

namespace zarvo {

std::string ProgramVersionText(std::string_view program) {
  return std::string(program) + " " ZARVO_VERSION " (window title \"" + LoadUiText(kTextTitle) + "\")";
}

}  // namespace zarvo
