#pragma once
// The devices' side of a trace, played back: each call of the tool is held
// against the next event of the trace. A write must carry the recorded bytes;
// a read gets the recorded answer; an enumeration gets the recorded list; the
// monitor hands on the recorded arrivals and removals at the same point of
// the exchange. The virtual clock is moved on to each event's recorded time,
// so waits the tool bounds by time end as they did.
//
// After the last event of a run that ended, an interface can no longer be
// opened; a write or a read on one still open is a difference.
//
// The first difference stops the replay: from then on every device is gone
// and nothing more is listed, so the run ends soon after.
//
// The events are read from the stream as the replay comes to them, one at a
// time; what must be known ahead comes from the outline of a first pass.
#include <istream>
#include <mutex>
#include <optional>

#include "trace/Trace.h"

namespace zarvo {

struct ReplayDifference {
  std::uint64_t event = 0;  // the trace's event number; 0 after the last one
  std::string device;
  std::string text;  // the whole finding, for people
};

class CReplayBackend final : public IHidBackend {
 public:
  // events: the trace's text from its start, as the outline was read from.
  CReplayBackend(const TraceOutline& outline, std::istream& events, CVirtualClock& clock);
  ~CReplayBackend() override;

  std::vector<HidInterfaceInfo> Enumerate() override;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error = nullptr) override;
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override;
  std::unique_ptr<IControllerLock> TryLock(const HidInterfaceInfo& device) override;

  // After the run: the events the tool did not come to are a difference too.
  void CheckEnd();
  std::optional<ReplayDifference> Difference() const;
  // Events of the trace passed so far.
  std::uint64_t Matched() const;

  // For the devices and the monitor.
  bool DeviceWrite(const std::string& path, ByteSpan report, bool* unconfirmed);
  ReadStatus DeviceRead(const std::string& path, InputReport& data, std::uint32_t timeoutMs);
  std::vector<DeviceEvent> MonitorTake(std::uint32_t timeoutMs);

 private:
  // Passes over what the tool need not call for at this point: monitor
  // events, closes, notes, and enumerations that repeat the last list.
  void SkipQuiet(bool keepMonitor);
  // The event the replay has come to, read when first asked for; null at the end.
  const TraceEvent* Next();
  void Consume();
  void Fail(const std::string& device, const std::string& what);
  void FailUnexpected(const std::string& device, const std::string& toolDid);

  const TraceOutline& m_Outline;
  CTraceReader m_Reader;
  CVirtualClock& m_Clock;
  mutable std::mutex m_Mutex;
  std::optional<TraceEvent> m_Current;
  bool m_ReadAll = false;
  std::uint64_t m_Passed = 0;         // events consumed
  std::size_t m_WatchesPassed = 0;    // "watch" events among them
  std::vector<HidInterfaceInfo> m_LastList;
  bool m_Listed = false;
  std::optional<ReplayDifference> m_Difference;
};

std::string DescribeTraceEvent(const TraceEvent& event);

}  // namespace zarvo
