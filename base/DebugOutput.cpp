/*
 * Completes a line with its line break and passes it on: on Windows first to the test sink and the
 * debugger as UTF-16, then on every platform to standard error if the flag, first set from the
 * environment, is on.
 */
#include "base/DebugOutput.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <mutex>
#endif

namespace zarvo {
namespace {

bool EnabledByEnvironment() {
  const char* value = std::getenv("ZARVO_DEBUG");
  // Unset, empty and exactly "0" mean off; other text, even "00" or "false", means on.
  return value && *value && std::strcmp(value, "0") != 0;
}

std::atomic<bool> g_Enabled{EnabledByEnvironment()};

#ifdef _WIN32
std::mutex g_SinkMutex;
std::function<void(const std::wstring&)> g_Sink;

std::wstring WideOf(const std::string& text) {
  // Only measures: "é\n" is 3 bytes and gives 2 units, with no terminator counted.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

void ToDebugger(const std::string& line) {
  const std::wstring wide = WideOf(line);
  {
    // Held while the sink runs, so a sink must not call DebugOutput or replace itself.
    std::lock_guard lock(g_SinkMutex);
    if (g_Sink) g_Sink(wide);
  }
  OutputDebugStringW(wide.c_str());
}
#endif

}  // namespace

void SetDebugEnabled(bool enabled) { g_Enabled = enabled; }
bool DebugEnabled() { return g_Enabled; }

void DebugOutput(const std::string& line) {
  // A debugger or a log shows each line on its own, whatever the caller sent.
  std::string text = line;
  // back() needs a non-empty string; an empty line becomes "\n".
  if (text.empty() || text.back() != '\n') text += '\n';
#ifdef _WIN32
  ToDebugger(text);
#endif
  if (g_Enabled) std::fputs(text.c_str(), stderr);
}

#ifdef _WIN32
void SetDebugSinkForTest(std::function<void(const std::wstring&)> sink) {
  std::lock_guard lock(g_SinkMutex);
  g_Sink = std::move(sink);
}
#endif

}  // namespace zarvo
