#include "hid/hidapi/UdevMonitor.h"

#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace zarvo {

std::unique_ptr<CUdevMonitor> CUdevMonitor::Create(std::function<void()> onArrival,
                                                   CPollingMonitor::Enumerator enumerate, IClock& clock) {
  udev* context = udev_new();
  if (!context) return nullptr;
  // Events after udev has processed them, so that the node's access rule has
  // had its chance to run; without a udev daemon (a container), the kernel's.
  const char* source = access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, source);
  if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    if (monitor) udev_monitor_unref(monitor);
    udev_unref(context);
    return nullptr;
  }
  return std::unique_ptr<CUdevMonitor>(
      new CUdevMonitor(context, monitor, std::move(onArrival), std::move(enumerate), clock));
}

CUdevMonitor::CUdevMonitor(udev* context, udev_monitor* monitor, std::function<void()> onArrival,
                           CPollingMonitor::Enumerator enumerate, IClock& clock)
    : m_Udev(context),
      m_Monitor(monitor),
      m_OnArrival(std::move(onArrival)),
      m_Enumerate(std::move(enumerate)),
      m_Clock(clock) {}

CUdevMonitor::~CUdevMonitor() {
  udev_monitor_unref(m_Monitor);
  udev_unref(m_Udev);
}

int CUdevMonitor::FileDescriptor() const { return m_Fallback ? -1 : udev_monitor_get_fd(m_Monitor); }

std::vector<DeviceEvent> CUdevMonitor::SomethingMayHaveChanged() {
  // Told as the polling monitor tells a change: the dialog looks whether its
  // controller went, and whether a loader came that continues a run.
  if (m_OnArrival) m_OnArrival();
  return {DeviceEvent::Removal, DeviceEvent::Arrival, DeviceEvent::TreeChanged};
}

std::vector<DeviceEvent> CUdevMonitor::TakeEvents(std::uint32_t timeoutMs) {
  std::vector<DeviceEvent> events;
  // Nothing on the socket tells of changes any more: the polling monitor
  // looks at the bus, on the clock, and tells only what changed. The loss itself has been told (an arrival among
  // it), so a run is not handed a fresh arrival at every call.
  if (m_Fallback) return m_Fallback->TakeEvents(timeoutMs);
  const int timeout = static_cast<int>(std::min<std::uint32_t>(timeoutMs, INT_MAX));
  pollfd watch{udev_monitor_get_fd(m_Monitor), POLLIN, 0};
  if (poll(&watch, 1, timeout) <= 0) return events;  // none in time, or a signal: asked again
  if (watch.revents & (POLLHUP | POLLNVAL)) {
    // The socket is gone for good and would wake every poll at once: a
    // watcher of the descriptor is told by its -1 to poll instead, and every
    // later call goes to the polling monitor, which waits on the clock.
    m_Fallback = std::make_unique<CPollingMonitor>(m_Enumerate, m_Clock, m_OnArrival);
    return SomethingMayHaveChanged();
  }
  // POLLERR: the socket's buffer overflowed and the kernel dropped events;
  // the read below takes the error away.
  if (watch.revents & POLLERR) events = SomethingMayHaveChanged();
  // The monitor socket does not block: drain everything that has come.
  while (udev_device* device = udev_monitor_receive_device(m_Monitor)) {
    const char* action = udev_device_get_action(device);
    if (action && std::strcmp(action, "add") == 0) {
      events.push_back(DeviceEvent::Arrival);
      if (m_OnArrival) m_OnArrival();
    } else if (action && std::strcmp(action, "remove") == 0) {
      events.push_back(DeviceEvent::Removal);
    }
    udev_device_unref(device);
  }
  return events;
}

}  // namespace zarvo
