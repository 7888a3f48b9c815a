#pragma once
// A trace: every report exchanged with the controllers during one run, one
// JSON object per line (docs/trace-format.md). The writer collects the lines
// in memory and saves them when the run is over, so recording adds no file
// I/O between a request and its answer; the reader turns a file back into
// events for a replay.
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "hid/HidBackend.h"

namespace zarvo {

inline constexpr std::string_view kTraceFormat = "zarvo-trace";
inline constexpr int kTraceFormatVersion = 1;

std::string HexText(ByteSpan bytes);
// Null when the text is not pairs of hex digits.
std::optional<std::vector<std::uint8_t>> BytesFromHex(std::string_view text);

class CTraceWriter {
 public:
  // The head line: the format, the tool, the system, the wall-clock start and
  // the command line.
  explicit CTraceWriter(std::vector<std::string> commandLine);

  // Times count from the clock's reading now. Without a clock, an event
  // takes the time of the one before it.
  void StartClock(IClock& clock);
  // Before the clock goes.
  void StopClock();
  // Adds the event number "n" and the time "t" (microseconds since the start).
  void Add(nlohmann::json event);
  // The last line: the run's result code, exit code and reason.
  void Finish(const std::string& code, int exitCode, const std::string& reason);
  std::string Text() const;
  bool Save(const std::string& path, std::string* error) const;

 private:
  mutable std::mutex m_Mutex;
  IClock* m_Clock = nullptr;
  Millis m_Start = 0;
  std::uint64_t m_LastUs = 0;
  std::uint64_t m_Count = 0;
  std::vector<std::string> m_Lines;
};

enum class TraceKind { Enumerate, Open, Write, Read, Monitor, Close, Watch, Image, Other };

struct TraceEvent {
  std::uint64_t number = 0;
  std::uint64_t timeUs = 0;
  TraceKind kind = TraceKind::Other;
  std::string name;  // as written in the file
  std::string path;
  std::vector<HidInterfaceInfo> devices;  // Enumerate
  bool ok = false;                        // Open, Write, Watch
  OpenError error;                        // Open that failed
  std::vector<std::uint8_t> bytes;        // Write, Read of a report
  bool unconfirmed = false;               // Write the system gave up waiting for
  ReadStatus status = ReadStatus::Report; // Read
  std::uint32_t timeoutMs = 0;            // Read that timed out
  std::vector<DeviceEvent> events;        // Monitor
};

struct TraceResult {
  std::string code;
  int exitCode = 0;
  std::string reason;
};

struct Trace {
  std::vector<std::string> commandLine;
  std::string tool;
  std::vector<TraceEvent> events;
  std::optional<TraceResult> result;  // none when the run did not end
};

// Null, with the line and what is wrong in *error, when the text is not a
// whole trace of a version this reader knows.
std::optional<Trace> ParseTrace(std::string_view text, std::string* error);

std::string_view DeviceEventName(DeviceEvent event);

}  // namespace zarvo
