/*
 * Locates the user's state folder and tells whether the last run's trace is to be kept.
 */
#include "cli/StateFolder.h"

#include <cstdlib>
#include <string>

#include "base/StateFolder.h"
#include "base/Utf8Path.h"

namespace zarvo::cli {

std::filesystem::path StateFolder() {
  const std::string folder = UserStateFolder();
  return folder.empty() ? std::filesystem::path() : PathFromUtf8(folder);
}

bool KeepLastRunTrace() {
  const char* value = std::getenv("ZARVO_KEEP_TRACE");
  // getenv gives null for an unset variable, so that test must come first. Only exactly "0"
  // switches it off; "00" counts as set.
  return value && *value && std::string_view(value) != "0";
}

}  // namespace zarvo::cli
