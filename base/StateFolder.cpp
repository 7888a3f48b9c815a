#include "base/StateFolder.h"

#include <cstdlib>
#include <filesystem>

namespace zarvo {
namespace {

constexpr const char* kOwnFolder = "zarvo-update";

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::string UserStateFolder() {
#ifdef _WIN32
  // The wide variable: the ANSI one cannot name every user's folder.
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (!local || !*local) return {};
  return Utf8Of(std::filesystem::path(local) / kOwnFolder);
#else
  // A relative XDG_STATE_HOME is invalid and ignored, as the base directory
  // rules say of every XDG variable.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
    return Utf8Of(std::filesystem::path(state) / kOwnFolder);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
  return Utf8Of(std::filesystem::path(home) / ".local" / "state" / kOwnFolder);
#endif
}

}  // namespace zarvo
