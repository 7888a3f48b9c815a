#pragma once
// What --version says: the project's version, and the window title that the
// window shows whatever the project's version is.
#include <string>
#include <string_view>

namespace zarvo {

// "zarvo-update 1.1.0 (window title "Zarvo v1.02")" for program
// "zarvo-update". The title names the texts of the window, which do not
// change with the project's version; saying both keeps a user from taking
// one for the other.
std::string ProgramVersionText(std::string_view program);

}  // namespace zarvo
