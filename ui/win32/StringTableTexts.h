#pragma once
// The Windows programs' texts: the user's default UI language from the system
// and the entries of the string table in the program's own resources.
#include <string>

namespace zarvo {

// Makes LoadUiText read the string table and the system's UI language.
void UseStringTableTexts();
// Entry n of this program's string table, UTF-8; empty when there is none.
std::string LoadResourceString(int stringNumber);

}  // namespace zarvo
