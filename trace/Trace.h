#pragma once
// A trace: every report exchanged with the controllers during one run, one
// JSON object per line (docs/trace-format.md). The writer collects the lines
// in memory and saves them when the run is over, so recording adds no file
// I/O between a request and its answer; the reader turns a file back into
// events for a replay a line at a time, so a replay's memory does not grow
// with the trace.
#include <cstdint>
#include <istream>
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

// The longest line a reader takes. The tool's longest lines (a listing of
// many interfaces, the image's facts) are a few KiB; a longer one is damage,
// and reading it whole would cost memory in proportion.
inline constexpr std::size_t kTraceLineLimit = 1 << 20;

// Reads a trace from a stream a line at a time: the head line, then each
// event, then the result line. It holds one line and one event.
class CTraceReader {
 public:
  enum class Step { Event, End, Bad };
  explicit CTraceReader(std::istream& in) : m_In(in) {}

  // The next event. End after the result line, or at the end of a trace
  // that has none; Bad, with Error() naming the line and what is wrong, when
  // the text is not a whole trace of a version this reader knows.
  Step Next(TraceEvent& event);
  const std::string& Error() const { return m_Error; }
  // Known once the head line is read.
  const std::vector<std::string>& CommandLine() const { return m_CommandLine; }
  const std::string& Tool() const { return m_Tool; }
  // Known at End: none when the run did not end.
  const std::optional<TraceResult>& Result() const { return m_Result; }

 private:
  // False at the end of the stream; *whole is false for a last line without
  // its newline, *tooLong for a line over the limit (left unread past it).
  bool ReadLine(bool* whole, bool* tooLong);
  Step Bad(const std::string& what);

  std::istream& m_In;
  std::string m_Line;
  std::size_t m_LineNumber = 0;
  bool m_Ended = false;
  bool m_Failed = false;
  std::string m_Error;
  std::vector<std::string> m_CommandLine;
  std::string m_Tool;
  std::optional<TraceResult> m_Result;
};

// A whole trace read through once: what a replay must know before it plays
// the events again from the start.
struct TraceOutline {
  std::vector<std::string> commandLine;
  std::string tool;
  std::optional<TraceResult> result;  // none when the run did not end
  std::uint64_t events = 0;
  std::vector<bool> watches;          // the "ok" of every "watch" event, in order
};

// Null, with the line and what is wrong in *error, when the stream is not a
// whole trace of a version this reader knows.
std::optional<TraceOutline> OutlineTrace(std::istream& in, std::string* error);

// A trace held whole in memory, for a short one.
struct Trace {
  std::vector<std::string> commandLine;
  std::string tool;
  std::vector<TraceEvent> events;
  std::optional<TraceResult> result;  // none when the run did not end
};

// As OutlineTrace, for a text in memory.
std::optional<Trace> ParseTrace(std::string_view text, std::string* error);

std::string_view DeviceEventName(DeviceEvent event);

}  // namespace zarvo
