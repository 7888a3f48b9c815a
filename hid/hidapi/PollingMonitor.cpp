#include "hid/hidapi/PollingMonitor.h"

#include <algorithm>

namespace zarvo {

namespace {

bool SameInterface(const HidInterfaceInfo& a, const HidInterfaceInfo& b) {
  return a.path == b.path && a.vendorId == b.vendorId && a.productId == b.productId;
}

// True when `now` holds an interface that `before` lacks. A node that comes
// back under other ids counts as new: a controller that switched into its
// loader between two scans may well get the same node.
bool Gained(const std::vector<HidInterfaceInfo>& before, const std::vector<HidInterfaceInfo>& now) {
  return std::any_of(now.begin(), now.end(), [&](const HidInterfaceInfo& info) {
    return std::none_of(before.begin(), before.end(),
                        [&](const HidInterfaceInfo& old) { return SameInterface(old, info); });
  });
}

}  // namespace

CPollingMonitor::CPollingMonitor(Enumerator enumerate, IClock& clock, std::function<void()> onArrival)
    : m_Enumerate(std::move(enumerate)),
      m_Clock(clock),
      m_OnArrival(std::move(onArrival)),
      m_Present(m_Enumerate()),
      m_NextScan(m_Clock.Now() + kScanIntervalMs) {}

std::vector<DeviceEvent> CPollingMonitor::TakeEvents(std::uint32_t timeoutMs) {
  const Millis deadline = m_Clock.Now() + timeoutMs;
  for (;;) {
    const Millis now = m_Clock.Now();
    if (now >= m_NextScan) {
      m_NextScan = now + kScanIntervalMs;
      std::vector<HidInterfaceInfo> present = m_Enumerate();
      const bool removed = Gained(present, m_Present);
      const bool arrived = Gained(m_Present, present);
      m_Present = std::move(present);
      if (removed || arrived) {
        // As udev would tell it, leaving before coming; the dialog acts on
        // the Arrival, which is what continues an update in the loader.
        std::vector<DeviceEvent> events;
        if (removed) events.push_back(DeviceEvent::Removal);
        if (arrived) {
          events.push_back(DeviceEvent::Arrival);
          if (m_OnArrival) m_OnArrival();
        }
        events.push_back(DeviceEvent::TreeChanged);
        return events;
      }
    }
    if (now >= deadline) return {};
    m_Clock.SleepFor(std::min(deadline, m_NextScan) - now);
  }
}

}  // namespace zarvo
