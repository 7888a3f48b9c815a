#include "trace/Replay.h"

#include <atomic>
#include <cstdio>

namespace zarvo {
namespace {

std::string ByteText(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

bool SameList(const std::vector<HidInterfaceInfo>& a, const std::vector<HidInterfaceInfo>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].path != b[i].path || a[i].vendorId != b[i].vendorId || a[i].productId != b[i].productId ||
        a[i].port != b[i].port)
      return false;
  return true;
}

class CReplayDevice final : public IHidDevice {
 public:
  CReplayDevice(CReplayBackend& backend, std::string path) : m_Backend(backend), m_Path(std::move(path)) {}
  bool Write(ByteSpan report) override {
    bool unconfirmed = false;
    const bool ok = m_Backend.DeviceWrite(m_Path, report, &unconfirmed);
    m_Unconfirmed = unconfirmed;
    if (!ok && !unconfirmed) m_Gone = true;
    return ok;
  }
  ReadStatus Read(InputReport& data, std::uint32_t timeoutMs) override {
    const ReadStatus status = m_Backend.DeviceRead(m_Path, data, timeoutMs);
    if (status == ReadStatus::Gone) m_Gone = true;
    return status;
  }
  bool IsGone() const override { return m_Gone; }
  bool LastWriteUnconfirmed() const override { return m_Unconfirmed; }

 private:
  CReplayBackend& m_Backend;
  std::string m_Path;
  // A device may be used by the worker and asked about by the dialog's thread.
  std::atomic<bool> m_Gone{false};
  std::atomic<bool> m_Unconfirmed{false};
};

class CReplayMonitor final : public IDeviceMonitor {
 public:
  explicit CReplayMonitor(CReplayBackend& backend) : m_Backend(backend) {}
  std::vector<DeviceEvent> TakeEvents(std::uint32_t timeoutMs) override { return m_Backend.MonitorTake(timeoutMs); }

 private:
  CReplayBackend& m_Backend;
};

class CReplayLock final : public IControllerLock {};

}  // namespace

std::string DescribeTraceEvent(const TraceEvent& event) {
  switch (event.kind) {
    case TraceKind::Enumerate: return "an enumeration of " + std::to_string(event.devices.size()) + " interfaces";
    case TraceKind::Open: return "an open of " + event.path;
    case TraceKind::Write: return "a write of " + std::to_string(event.bytes.size()) + " bytes to " + event.path;
    case TraceKind::Read: return "a read from " + event.path;
    default: return "a \"" + event.name + "\" event";
  }
}

CReplayBackend::CReplayBackend(const TraceOutline& outline, std::istream& events, CVirtualClock& clock)
    : m_Outline(outline), m_Reader(events), m_Clock(clock) {}

CReplayBackend::~CReplayBackend() = default;

const TraceEvent* CReplayBackend::Next() {
  if (!m_Current && !m_ReadAll) {
    TraceEvent event;
    switch (m_Reader.Next(event)) {
      case CTraceReader::Step::Event: m_Current = std::move(event); break;
      case CTraceReader::Step::End: m_ReadAll = true; break;
      case CTraceReader::Step::Bad:
        // The outline read it whole: the file changed since.
        m_ReadAll = true;
        if (!m_Difference)
          m_Difference = ReplayDifference{0, {}, "the trace changed while it was replayed: " + m_Reader.Error()};
        break;
    }
  }
  return m_Current ? &*m_Current : nullptr;
}

void CReplayBackend::Consume() {
  const Millis at = m_Current->timeUs / 1000;
  if (m_Current->kind == TraceKind::Watch) ++m_WatchesPassed;
  ++m_Passed;
  m_Current.reset();
  const Millis now = m_Clock.Now();
  if (at > now) m_Clock.Advance(at - now);
}

void CReplayBackend::SkipQuiet(bool keepMonitor) {
  for (const TraceEvent* event = Next(); event; event = Next()) {
    const bool quiet = event->kind == TraceKind::Close || event->kind == TraceKind::Watch ||
                       event->kind == TraceKind::Image || event->kind == TraceKind::Other ||
                       (event->kind == TraceKind::Monitor && !keepMonitor) ||
                       (event->kind == TraceKind::Enumerate && SameList(event->devices, m_LastList));
    if (!quiet) return;
    Consume();
  }
}

void CReplayBackend::Fail(const std::string& device, const std::string& what) {
  if (m_Difference) return;
  const TraceEvent* event = Next();
  m_Difference = ReplayDifference{event ? event->number : 0, device,
                                  (event ? "event " + std::to_string(event->number) : std::string("the end")) +
                                      (device.empty() ? "" : " (" + device + ")") + ": " + what};
}

void CReplayBackend::FailUnexpected(const std::string& device, const std::string& toolDid) {
  const TraceEvent* event = Next();
  Fail(device, toolDid + ", where the trace has " + (event ? DescribeTraceEvent(*event) : "no more events"));
}

std::vector<HidInterfaceInfo> CReplayBackend::Enumerate() {
  std::lock_guard lock(m_Mutex);
  if (m_Difference) return {};
  // An arrival or removal waits for the monitor: it came before the next list.
  SkipQuiet(true);
  // A wait that polled more often than the recorded run sees the same list again.
  if (const TraceEvent* event = Next(); event && event->kind == TraceKind::Enumerate) {
    m_LastList = event->devices;
    m_Listed = true;
    Consume();
  } else if (!m_Listed) {
    FailUnexpected({}, "the tool listed the interfaces");
  }
  return m_LastList;
}

std::unique_ptr<IHidDevice> CReplayBackend::Open(const std::string& path, OpenError* error) {
  std::lock_guard lock(m_Mutex);
  const auto refuse = [&](OpenError why) -> std::unique_ptr<IHidDevice> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (m_Difference) return refuse({"the replay has stopped", false, {}});
  SkipQuiet(false);
  const TraceEvent* event = Next();
  // The recorded run ended here. The dialog's thread may still look at the
  // controller once after the worker's last exchange (as when the worker
  // finished before the dialog asked for the version): the controller has
  // gone on restarting by then, and is not there.
  if (!event && m_Outline.result) return refuse({"the controller is restarting", false, {}});
  if (!event || event->kind != TraceKind::Open || event->path != path) {
    FailUnexpected(path, "the tool opened " + path);
    return refuse({"the replay has stopped", false, {}});
  }
  const bool opened = event->ok;
  OpenError why = event->error;
  Consume();
  if (!opened) return refuse(std::move(why));
  return std::make_unique<CReplayDevice>(*this, path);
}

std::unique_ptr<IDeviceMonitor> CReplayBackend::CreateMonitor() {
  std::lock_guard lock(m_Mutex);
  // As the recorded run had one or not: the first "watch" from here on says.
  if (m_WatchesPassed < m_Outline.watches.size() && !m_Outline.watches[m_WatchesPassed]) return nullptr;
  return std::make_unique<CReplayMonitor>(*this);
}

std::unique_ptr<IControllerLock> CReplayBackend::TryLock(const HidInterfaceInfo&) {
  return std::make_unique<CReplayLock>();
}

bool CReplayBackend::DeviceWrite(const std::string& path, ByteSpan report, bool* unconfirmed) {
  std::lock_guard lock(m_Mutex);
  *unconfirmed = false;
  if (m_Difference) return false;
  SkipQuiet(false);
  const TraceEvent* event = Next();
  if (!event || event->kind != TraceKind::Write || event->path != path) {
    FailUnexpected(path, "the tool wrote " + std::to_string(report.size()) + " bytes");
    return false;
  }
  const auto& recorded = event->bytes;
  const std::size_t common = std::min(recorded.size(), report.size());
  for (std::size_t i = 0; i < common; ++i)
    if (recorded[i] != report[i]) {
      Fail(path, "byte " + std::to_string(i) + " of the write: the tool wrote " + ByteText(report[i]) +
                     ", the trace has " + ByteText(recorded[i]));
      return false;
    }
  if (recorded.size() != report.size()) {
    Fail(path, "the tool wrote " + std::to_string(report.size()) + " bytes, the trace has " +
                   std::to_string(recorded.size()) + " (they differ from byte " + std::to_string(common) + ")");
    return false;
  }
  const bool ok = event->ok;
  *unconfirmed = event->unconfirmed;
  Consume();
  return ok;
}

ReadStatus CReplayBackend::DeviceRead(const std::string& path, InputReport& data, std::uint32_t) {
  std::lock_guard lock(m_Mutex);
  if (m_Difference) return ReadStatus::Gone;
  SkipQuiet(false);
  const TraceEvent* event = Next();
  if (!event || event->kind != TraceKind::Read || event->path != path) {
    FailUnexpected(path, "the tool read");
    return ReadStatus::Gone;
  }
  const ReadStatus status = event->status;
  if (status == ReadStatus::Report) std::copy(event->bytes.begin(), event->bytes.end(), data.begin());
  Consume();
  return status;
}

std::vector<DeviceEvent> CReplayBackend::MonitorTake(std::uint32_t timeoutMs) {
  std::lock_guard lock(m_Mutex);
  const Millis now = m_Clock.Now();
  Millis wait = timeoutMs;
  if (!m_Difference) {
    SkipQuiet(true);
    // An arrival or a removal comes when its time has come, as it came in
    // the recorded run; until then the wait runs on.
    if (const TraceEvent* event = Next()) {
      const Millis at = event->timeUs / 1000;
      if (event->kind == TraceKind::Monitor && at <= now + wait) {
        auto events = event->events;
        Consume();
        return events;
      }
      if (at > now) wait = std::min<Millis>(wait, at - now);
    }
  }
  m_Clock.Advance(wait);
  return {};
}

void CReplayBackend::CheckEnd() {
  std::lock_guard lock(m_Mutex);
  if (m_Difference) return;
  SkipQuiet(false);
  const TraceEvent* first = Next();
  if (!first) return;
  // What the recorded run did after its last exchange without a report (the
  // dialog's last look for the controller as the worker finished first) is
  // not asked of the replay. The rest is read through to see; the first
  // event left is the one a difference names.
  const TraceEvent stoppedAt = *first;
  const std::uint64_t passed = m_Passed;
  bool exchangesLeft = false;
  for (const TraceEvent* event = first; event && !m_Difference; event = Next()) {
    exchangesLeft |= event->kind == TraceKind::Write || event->kind == TraceKind::Read;
    Consume();
  }
  if (m_Difference) return;
  if (!exchangesLeft && m_Outline.result) return;
  m_Passed = passed;
  m_Current = stoppedAt;
  Fail(stoppedAt.path, "the tool stopped here; the trace goes on with " + DescribeTraceEvent(stoppedAt));
}

std::optional<ReplayDifference> CReplayBackend::Difference() const {
  std::lock_guard lock(m_Mutex);
  return m_Difference;
}

std::uint64_t CReplayBackend::Matched() const {
  std::lock_guard lock(m_Mutex);
  return m_Passed;
}

}  // namespace zarvo
