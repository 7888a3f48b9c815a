#pragma once
// Arrival and removal of hidraw nodes, from a libudev monitor. Its socket is
// what the window watches with a socket notifier and the command line polls.
#include <functional>
#include <memory>

#include "hid/HidBackend.h"

struct udev;
struct udev_monitor;

namespace zarvo {

class CUdevMonitor final : public IDeviceMonitor {
 public:
  // Null when libudev gives no monitor (no udev, no netlink socket). onArrival
  // runs for every arrival that TakeEvents hands out.
  static std::unique_ptr<CUdevMonitor> Create(std::function<void()> onArrival = {});
  ~CUdevMonitor() override;
  CUdevMonitor(const CUdevMonitor&) = delete;
  CUdevMonitor& operator=(const CUdevMonitor&) = delete;

  // -1 once the socket is gone for good: a watcher of it turns to polling.
  int FileDescriptor() const override;
  // "add" is an arrival, "remove" a removal; other actions are dropped.
  // When events were lost, or the socket has just gone (then after the whole
  // timeout): a removal, an arrival and a change, for the caller to look.
  // Once it is gone, every call waits out its time and tells only a change.
  std::vector<DeviceEvent> TakeEvents(std::uint32_t timeoutMs) override;

 private:
  CUdevMonitor(udev* context, udev_monitor* monitor, std::function<void()> onArrival);
  std::vector<DeviceEvent> SomethingMayHaveChanged();

  udev* m_Udev;
  udev_monitor* m_Monitor;
  std::function<void()> m_OnArrival;
  bool m_SocketGone = false;
};

}  // namespace zarvo
