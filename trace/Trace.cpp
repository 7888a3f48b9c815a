#include "trace/Trace.h"

#include <ctime>
#include <sstream>

#include "base/FileReplacement.h"
#include "base/UtcTime.h"

namespace zarvo {
namespace {

constexpr std::string_view kSystem =
#if defined(_WIN32)
    "windows";
#elif defined(__linux__)
    "linux";
#else
    "other";
#endif

// Indent -1 keeps the value on one line, and newlines inside strings are escaped, so one value
// stays one line of the trace. The replace handler puts U+FFFD in place of invalid UTF-8; with the
// default handler dump would throw, and a device string with odd bytes could break the recording.
std::string Dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Thrown by the reader with what is wrong; the line is added by the caller.
struct BadTrace : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The reference points into the object passed in, so that object must outlive it.
const nlohmann::json& Field(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) throw BadTrace(std::string("no \"") + name + "\"");
  return *it;
}

std::string StringField(const nlohmann::json& object, const char* name) {
  const auto& value = Field(object, name);
  if (!value.is_string()) throw BadTrace(std::string("\"") + name + "\" is not a string");
  return value.get<std::string>();
}

// The parser marks only whole, non-negative numbers as unsigned, so -1 and 5.0 are both refused.
// The upper limit is what lets callers cast the result to a narrower type without losing bits.
std::uint64_t NumberField(const nlohmann::json& object, const char* name, std::uint64_t max) {
  const auto& value = Field(object, name);
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max)
    throw BadTrace(std::string("\"") + name + "\" is not a number from 0 to " + std::to_string(max));
  return value.get<std::uint64_t>();
}

// An absent flag counts as false; a flag that is present but not a boolean is an error.
bool FlagField(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end()) return false;
  if (!it->is_boolean()) throw BadTrace(std::string("\"") + name + "\" is not true or false");
  return it->get<bool>();
}

// Undoes HexText. An empty string is valid and gives no bytes.
std::vector<std::uint8_t> HexField(const nlohmann::json& object, const char* name) {
  auto bytes = BytesFromHex(StringField(object, name));
  if (!bytes) throw BadTrace(std::string("\"") + name + "\" is not hex bytes");
  return *bytes;
}

// Throws BadTrace at the first field that does not fit, so an event comes back whole or not at
// all. Fields that do not belong to the event's kind keep their defaults.
TraceEvent ParseEvent(const nlohmann::json& line) {
  TraceEvent event;
  event.number = NumberField(line, "n", UINT64_MAX);
  event.timeUs = NumberField(line, "t", UINT64_MAX);
  event.name = StringField(line, "ev");
  const std::string& name = event.name;
  // Read before the kind is known, so a path that is not text is refused even in an event of an
  // unknown kind.
  if (line.contains("path")) event.path = StringField(line, "path");
  if (name == "enumerate") {
    event.kind = TraceKind::Enumerate;
    const auto& devices = Field(line, "devices");
    if (!devices.is_array()) throw BadTrace("\"devices\" is not a list");
    for (const auto& device : devices) {
      if (!device.is_object()) throw BadTrace("a device is not an object");
      HidInterfaceInfo info;
      info.path = StringField(device, "path");
      info.vendorId = static_cast<std::uint16_t>(NumberField(device, "vid", 0xFFFF));
      info.productId = static_cast<std::uint16_t>(NumberField(device, "pid", 0xFFFF));
      if (device.contains("port")) info.port = StringField(device, "port");
      event.devices.push_back(std::move(info));
    }
  } else if (name == "open") {
    event.kind = TraceKind::Open;
    event.ok = FlagField(line, "ok");
    // Error details are read only for a failed open; in a successful one they are ignored.
    if (!event.ok) {
      if (line.contains("error")) event.error.text = StringField(line, "error");
      event.error.accessDenied = FlagField(line, "denied");
      if (line.contains("udevRule")) event.error.udevRule = StringField(line, "udevRule");
    }
  } else if (name == "write") {
    event.kind = TraceKind::Write;
    event.bytes = HexField(line, "hex");
    event.ok = FlagField(line, "ok");
    event.unconfirmed = FlagField(line, "unconfirmed");
  } else if (name == "read") {
    event.kind = TraceKind::Read;
    // The first of the three that is present decides, so "hex" wins over "timeout". For "timeout"
    // the presence counts and not the value: a timeout of 0 is still a timed-out read.
    if (line.contains("hex")) {
      event.status = ReadStatus::Report;
      event.bytes = HexField(line, "hex");
      // Whoever plays the event back can count on a full report's length.
      if (event.bytes.size() != kInputReportDataSize)
        throw BadTrace("a read holds " + std::to_string(event.bytes.size()) + " bytes, not " +
                       std::to_string(kInputReportDataSize));
    } else if (line.contains("timeout")) {
      event.status = ReadStatus::Timeout;
      event.timeoutMs = static_cast<std::uint32_t>(NumberField(line, "timeout", UINT32_MAX));
    } else if (FlagField(line, "gone")) {
      event.status = ReadStatus::Gone;
    } else {
      throw BadTrace("a read without \"hex\", \"timeout\" or \"gone\"");
    }
  } else if (name == "monitor") {
    event.kind = TraceKind::Monitor;
    const auto& events = Field(line, "events");
    if (!events.is_array()) throw BadTrace("\"events\" is not a list");
    for (const auto& each : events) {
      const std::string text = each.is_string() ? each.get<std::string>() : std::string();
      if (text == "arrival") event.events.push_back(DeviceEvent::Arrival);
      else if (text == "removal") event.events.push_back(DeviceEvent::Removal);
      else if (text == "tree") event.events.push_back(DeviceEvent::TreeChanged);
      else throw BadTrace("unknown monitor event");
    }
  } else if (name == "close") {
    event.kind = TraceKind::Close;
  } else if (name == "watch") {
    event.kind = TraceKind::Watch;
    event.ok = FlagField(line, "ok");
  } else if (name == "image") {
    event.kind = TraceKind::Image;
  }
  // Any other event is of a later version of the tool: the replay passes over it.
  return event;
}

}  // namespace

std::string HexText(ByteSpan bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

// Each pair gives one byte, high digit first: "a5" is 10 * 16 + 5 = 165. Both letter cases are
// taken, though HexText writes lower case only. An odd length or any other character, a space
// included, gives null.
std::optional<std::vector<std::uint8_t>> BytesFromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

// The names must stay the ones ParseEvent compares with, or a recorded monitor event could not be
// read back.
std::string_view DeviceEventName(DeviceEvent event) {
  switch (event) {
    case DeviceEvent::Arrival: return "arrival";
    case DeviceEvent::Removal: return "removal";
    case DeviceEvent::TreeChanged: return "tree";
  }
  return "tree";
}

CTraceWriter::CTraceWriter(std::vector<std::string> commandLine) {
  m_Lines.push_back(nlohmann::ordered_json{{"format", kTraceFormat},
                          {"version", kTraceFormatVersion},
                          {"tool", "zarvo-update " ZARVO_VERSION},
                          {"system", kSystem},
                          {"start", UtcNowText()},
                          {"args", commandLine}}
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void CTraceWriter::StartClock(IClock& clock) {
  std::lock_guard lock(m_Mutex);
  m_Clock = &clock;
  m_Start = clock.Now();
}

// Taking the mutex waits for an Add that is still reading the clock, so once this returns the
// writer no longer touches it and the clock may be destroyed. Later events repeat the last time.
void CTraceWriter::StopClock() {
  std::lock_guard lock(m_Mutex);
  m_Clock = nullptr;
}

// Expects a JSON object. Numbering and appending happen under one lock, so lines from several
// threads stand in the order of their numbers, starting at 1.
void CTraceWriter::Add(nlohmann::json event) {
  std::lock_guard lock(m_Mutex);
  if (m_Clock) {
    const Millis now = m_Clock->Now();
    // From milliseconds to microseconds: a start of 1000 and a reading of 1500 give 500000. A
    // reading at or before the start gives 0.
    m_LastUs = now > m_Start ? (now - m_Start) * 1000 : 0;
  }
  // "n", "t" and "ev" lead the line, the event's own fields follow.
  std::string name = event.contains("ev") && event["ev"].is_string() ? event["ev"].get<std::string>() : "";
  event.erase("ev");
  std::string text = "{\"n\":" + std::to_string(++m_Count) +
                     ",\"t\":" + std::to_string(m_LastUs) + ",\"ev\":" + Dump(name);
  // Without "ev" the remaining fields are dumped as an object of their own. More than the two
  // characters "{}" means there are some: the opening brace is dropped and the closing one ends
  // the whole line. {"ev":"open","ok":true} becomes {"n":1,"t":0,"ev":"open","ok":true}.
  const std::string rest = Dump(event);
  if (rest.size() > 2) text += "," + rest.substr(1);
  else text += "}";
  m_Lines.push_back(std::move(text));
}

// Goes through Add, which takes the mutex itself, so this must not hold it.
void CTraceWriter::Finish(const std::string& code, int exitCode, const std::string& reason) {
  nlohmann::json result{{"ev", "result"}, {"code", code}, {"exitCode", exitCode}};
  if (!reason.empty()) result["reason"] = reason;
  Add(std::move(result));
}

std::string CTraceWriter::Text() const {
  std::lock_guard lock(m_Mutex);
  std::string text;
  for (const auto& line : m_Lines) text += line + "\n";
  return text;
}

bool CTraceWriter::Save(const std::string& path, std::string* error) const {
  std::string reason;
  // Text releases the mutex before the file is written, so a slow disk does not hold up Add.
  if (WriteWholeFile(path, Text(), &reason)) return true;
  if (error) *error = "cannot write the trace " + path + ": " + reason;
  return false;
}

// Reads from the stream's buffer directly, so reaching the end sets no state flags on the stream
// itself. An unfinished last line is still handed out; the end is reported only when nothing was
// left.
bool CTraceReader::ReadLine(bool* whole, bool* tooLong) {
  m_Line.clear();
  *whole = false;
  *tooLong = false;
  std::streambuf* buffer = m_In.rdbuf();
  if (!buffer) return false;
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) return !m_Line.empty();
    if (c == '\n') {
      *whole = true;
      return true;
    }
    // Checked after the newline test, so a line of exactly the limit passes and one more byte
    // makes it too long.
    if (m_Line.size() == kTraceLineLimit) {
      *tooLong = true;
      return true;
    }
    m_Line.push_back(static_cast<char>(c));
  }
}

CTraceReader::Step CTraceReader::Bad(const std::string& what) {
  m_Failed = true;
  m_Error = "line " + std::to_string(m_LineNumber) + ": " + what;
  return Step::Bad;
}

// Bad and End are both lasting: further calls repeat them without touching the stream. The
// caller's event is assigned only when the step is Event.
CTraceReader::Step CTraceReader::Next(TraceEvent& event) {
  if (m_Failed) return Step::Bad;
  if (m_Ended) return Step::End;
  for (;;) {
    bool whole = false, tooLong = false;
    if (!ReadLine(&whole, &tooLong)) {
      if (m_LineNumber == 0) return Bad("the trace is empty");
      m_Ended = true;
      return Step::End;
    }
    ++m_LineNumber;
    // Even a blank line after the result is refused here.
    if (m_Result) return Bad("comes after the result line");
    if (tooLong) return Bad("longer than " + std::to_string(kTraceLineLimit) + " bytes");
    // With exceptions turned off, a syntax error comes back as a discarded value. A last line
    // without its newline is accepted if it parses; the missing newline only changes the message.
    const auto value = nlohmann::json::parse(m_Line, nullptr, false);
    if (value.is_discarded() || !value.is_object())
      return Bad(whole ? "not a JSON object" : "not a JSON object (the trace is cut short)");
    try {
      if (m_LineNumber == 1) {
        // The test for presence must come first: operator[] on a const object requires the key to
        // exist.
        if (!value.contains("format") || value["format"] != kTraceFormat) return Bad("not a zarvo-trace head line");
        const auto version = NumberField(value, "version", UINT32_MAX);
        if (version > static_cast<std::uint64_t>(kTraceFormatVersion))
          return Bad("trace format version " + std::to_string(version) + " is newer than this tool reads (" +
                     std::to_string(kTraceFormatVersion) + ")");
        if (value.contains("tool")) m_Tool = StringField(value, "tool");
        const auto& args = Field(value, "args");
        if (!args.is_array()) throw BadTrace("\"args\" is not a list");
        for (const auto& arg : args) {
          if (!arg.is_string()) throw BadTrace("\"args\" holds something else than text");
          m_CommandLine.push_back(arg.get<std::string>());
        }
        continue;
      }
      if (value.contains("ev") && value["ev"] == "result") {
        TraceResult result;
        result.code = StringField(value, "code");
        result.exitCode = static_cast<int>(NumberField(value, "exitCode", 255));
        if (value.contains("reason")) result.reason = StringField(value, "reason");
        // Stored only once its fields have been read, so a malformed result line leaves no
        // half-filled result.
        m_Result = std::move(result);
        // Nothing may follow it: the next read says so, or ends the trace.
        continue;
      }
      event = ParseEvent(value);
      return Step::Event;
    } catch (const BadTrace& e) {
      return Bad(e.what());
    } catch (const nlohmann::json::exception& e) {
      return Bad(e.what());
    }
  }
}

std::optional<TraceOutline> OutlineTrace(std::istream& in, std::string* error) {
  CTraceReader reader(in);
  TraceOutline outline;
  TraceEvent event;
  CTraceReader::Step step;
  while ((step = reader.Next(event)) == CTraceReader::Step::Event) {
    // Counts events of unknown kinds too, but neither the head line nor the result line.
    ++outline.events;
    if (event.kind == TraceKind::Watch) outline.watches.push_back(event.ok);
  }
  if (step == CTraceReader::Step::Bad) {
    if (error) *error = reader.Error();
    return std::nullopt;
  }
  outline.commandLine = reader.CommandLine();
  outline.tool = reader.Tool();
  outline.result = reader.Result();
  return outline;
}

std::optional<Trace> ParseTrace(std::string_view text, std::string* error) {
  std::istringstream in{std::string(text)};
  CTraceReader reader(in);
  Trace trace;
  // Used again after being moved from, which works because Next assigns a whole new event each
  // time.
  TraceEvent event;
  CTraceReader::Step step;
  while ((step = reader.Next(event)) == CTraceReader::Step::Event) trace.events.push_back(std::move(event));
  if (step == CTraceReader::Step::Bad) {
    if (error) *error = reader.Error();
    return std::nullopt;
  }
  trace.commandLine = reader.CommandLine();
  trace.tool = reader.Tool();
  trace.result = reader.Result();
  return trace;
}

}  // namespace zarvo
