#pragma once
// Arrival and removal of hidraw nodes, from a libudev monitor. Its socket is
// what the window watches with a socket notifier and the command line polls.
#include <functional>
#include <memory>

#include "base/Clock.h"
#include "hid/HidBackend.h"
#include "hid/hidapi/PollingMonitor.h"

struct udev;
struct udev_monitor;

namespace zarvo {

class CUdevMonitor final : public IDeviceMonitor {
 public:
  // Null when libudev gives no monitor (no udev, no netlink socket). onArrival
  // runs for every arrival that TakeEvents hands out. Should the socket go,
  // a polling monitor of enumerate, on clock, tells of changes from then on.
  static std::unique_ptr<CUdevMonitor> Create(std::function<void()> onArrival, CPollingMonitor::Enumerator enumerate,
                                              IClock& clock);
  ~CUdevMonitor() override;
  CUdevMonitor(const CUdevMonitor&) = delete;
  CUdevMonitor& operator=(const CUdevMonitor&) = delete;

  // -1 once the socket is gone for good: a watcher of it turns to polling.
  int FileDescriptor() const override;
  // "add" is an arrival, "remove" a removal; other actions are dropped.
  // When events were lost, or the socket has just gone: a removal, an
  // arrival and a change, for the caller to look. Once it is gone, the
  // polling monitor answers every call.
  std::vector<DeviceEvent> TakeEvents(std::uint32_t timeoutMs) override;

 private:
  CUdevMonitor(udev* context, udev_monitor* monitor, std::function<void()> onArrival,
               CPollingMonitor::Enumerator enumerate, IClock& clock);
  std::vector<DeviceEvent> SomethingMayHaveChanged();

  udev* m_Udev;
  udev_monitor* m_Monitor;
  std::function<void()> m_OnArrival;
  CPollingMonitor::Enumerator m_Enumerate;
  IClock& m_Clock;
  std::unique_ptr<CPollingMonitor> m_Fallback;  // once the socket is gone
};

}  // namespace zarvo
