#pragma once
// The notification source of last resort, for a system where no udev monitor
// can be had: it re-enumerates the HID interfaces at most once a second and
// reports TreeChanged when the set has changed.
#include <functional>
#include <vector>

#include "base/Clock.h"
#include "hid/HidBackend.h"

namespace zarvo {

class CPollingMonitor final : public IDeviceMonitor {
 public:
  using Enumerator = std::function<std::vector<HidInterfaceInfo>()>;

  // Takes the present set as the starting point. onArrival runs with each
  // Arrival reported.
  CPollingMonitor(Enumerator enumerate, IClock& clock, std::function<void()> onArrival = {});

  // No descriptor: the caller calls TakeEvents on a timer or with a time-out.
  std::vector<DeviceEvent> TakeEvents(std::uint32_t timeoutMs) override;

  static constexpr Millis kScanIntervalMs = 1000;

 private:
  Enumerator m_Enumerate;
  IClock& m_Clock;
  std::function<void()> m_OnArrival;
  std::vector<HidInterfaceInfo> m_Present;
  Millis m_NextScan;
};

}  // namespace zarvo
