/*
 * Writes diagnostic lines to standard error while one atomic flag is set; the environment gives
 * its starting value.
 */
#include "hid/DebugOutput.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zarvo {
namespace {

bool EnabledByEnvironment() {
  const char* value = std::getenv("ZARVO_DEBUG");
  // Off when unset, empty or exactly "0"; "00" or "no" turns it on.
  return value && *value && std::strcmp(value, "0") != 0;
}

std::atomic<bool> g_Enabled{EnabledByEnvironment()};

}  // namespace

void SetDebugEnabled(bool enabled) { g_Enabled = enabled; }
bool DebugEnabled() { return g_Enabled; }

void DebugOutput(const std::string& line) {
  if (g_Enabled) std::fputs(line.c_str(), stderr);
}

}  // namespace zarvo
