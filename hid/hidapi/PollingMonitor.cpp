#include "hid/hidapi/PollingMonitor.h"

#include <algorithm>

namespace zarvo {

namespace {

bool SameInterface(const HidInterfaceInfo& a, const HidInterfaceInfo& b) {
  return a.path == b.path && a.vendorId == b.vendorId && a.productId == b.productId;
}

bool SameSet(const std::vector<HidInterfaceInfo>& a, const std::vector<HidInterfaceInfo>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameInterface);
}

// True when `now` holds an interface that `before` lacks.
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
      if (!SameSet(present, m_Present)) {
        const bool arrived = Gained(m_Present, present);
        m_Present = std::move(present);
        if (arrived && m_OnArrival) m_OnArrival();
        return {DeviceEvent::TreeChanged};
      }
    }
    if (now >= deadline) return {};
    m_Clock.SleepFor(std::min(deadline, m_NextScan) - now);
  }
}

}  // namespace zarvo
