// Fuzzes the trace reader and the replay behind it: the input is a trace
// file. When it reads, each event is played as the tool would meet it (the
// listing, the open, the write of the recorded bytes, the read, the monitor's
// wait) against the replaying backend, which reads the events from a stream
// as it comes to them, on the virtual clock. Nothing may crash; the reader of
// a whole text and the reader of a stream agree.
#include <cstdlib>
#include <map>
#include <sstream>
#include <string_view>

#include "trace/Replay.h"

using namespace zarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto trace = ParseTrace(text, &error);
  std::istringstream stream{std::string(text)};
  std::string streamError;
  const auto outline = OutlineTrace(stream, &streamError);
  if (!trace) {
    if (error.rfind("line ", 0) != 0) std::abort();  // every refusal names its line
    if (outline || streamError != error) std::abort();
    return 0;
  }
  if (!outline || outline->events != trace->events.size() || outline->result.has_value() != trace->result.has_value())
    std::abort();
  stream.clear();
  stream.seekg(0);
  CVirtualClock clock;
  CReplayBackend backend(*outline, stream, clock);
  std::map<std::string, std::unique_ptr<IHidDevice>> devices;
  std::unique_ptr<IDeviceMonitor> monitor = backend.CreateMonitor();
  for (const TraceEvent& event : trace->events) {
    switch (event.kind) {
      case TraceKind::Enumerate: backend.Enumerate(); break;
      case TraceKind::Open: devices[event.path] = backend.Open(event.path); break;
      case TraceKind::Write:
        if (auto& device = devices[event.path]) device->Write(event.bytes);
        break;
      case TraceKind::Read:
        if (auto& device = devices[event.path]) {
          InputReport report{};
          device->Read(report, 100);
        }
        break;
      case TraceKind::Monitor:
        if (monitor) monitor->TakeEvents(100);
        break;
      default: break;
    }
  }
  backend.CheckEnd();
  if (backend.Matched() > trace->events.size()) std::abort();
  return 0;
}
