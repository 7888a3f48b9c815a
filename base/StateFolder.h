#pragma once
// Where the tool keeps what must outlive one program: the user's state
// folder, $XDG_STATE_HOME (or ~/.local/state) on Linux and %LOCALAPPDATA%
// on Windows, then a folder of the tool's own.
#include <string>

namespace zarvo {

// The tool's own state folder, in UTF-8; empty when the environment names
// none (no XDG_STATE_HOME and no HOME). It need not exist yet.
std::string UserStateFolder();

}  // namespace zarvo
