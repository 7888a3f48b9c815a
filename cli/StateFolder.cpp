#include "cli/StateFolder.h"

#include <cstdlib>
#include <string>

namespace zarvo::cli {
namespace {

[[maybe_unused]] std::filesystem::path FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return {};
  // UTF-8 on every system.
  const std::string text(value);
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

std::filesystem::path StateFolder() {
#ifdef _WIN32
  // The wide environment: the ANSI one cannot name every folder.
  const wchar_t* base = _wgetenv(L"LOCALAPPDATA");
  return base && *base ? std::filesystem::path(base) / "zarvo-update" : std::filesystem::path();
#else
  // A relative XDG_STATE_HOME is invalid and ignored, as the base directory rules say.
  std::filesystem::path base = FromEnvironment("XDG_STATE_HOME");
  if (base.empty() || base.is_relative()) {
    const std::filesystem::path home = FromEnvironment("HOME");
    if (home.empty()) return {};
    base = home / ".local" / "state";
  }
  return base / "zarvo-update";
#endif
}

bool KeepLastRunTrace() {
  const char* value = std::getenv("ZARVO_KEEP_TRACE");
  return value && *value && std::string_view(value) != "0";
}

}  // namespace zarvo::cli
