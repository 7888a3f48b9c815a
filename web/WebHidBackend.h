#pragma once
// The backend of the page: the controllers that the user has granted to the
// page through the browser's WebHID (navigator.hid), with the script side in
// WebHid.js.
//
// - Enumerate lists the granted devices that are connected ("webhid:N"; a
//   device that comes back gets a new number, as a new hidraw node would).
// - Write sends the bytes after the report ID with sendReport(reportId, ...):
//   report ID 0 for the unnumbered reports.
// - Read takes the input reports that came as inputreport events since the
//   open, and waits for one through the clock up to its time-out.
// - The monitor's arrivals and removals are navigator.hid's connect and
//   disconnect events, and a device granted now (the browser tells no
//   connect for those).
// - TryLock takes one lock of the browser (Web Locks, navigator.locks) that
//   every tab of this page's origin takes before it talks to a controller,
//   so a second tab is refused while one updates. WebHID tells no USB port,
//   and a controller that switches into its loader comes back as another
//   device with other IDs, which another tab may have been granted: no name
//   narrower than the origin covers the controller through its switch. So
//   two controllers are updated one after the other, not in two tabs at
//   once. The browser lets go of the lock when the tab goes away, however
//   it goes. A browser without navigator.locks has no lock to give: every
//   TryLock succeeds then, and two tabs can write one controller at once.
#include <memory>

#include "base/Clock.h"
#include "hid/HidBackend.h"

namespace zarvo {

class CHeldLock;

class CWebHidBackend final : public IHidBackend {
 public:
  explicit CWebHidBackend(IClock& clock) : m_Clock(clock) {}

  std::vector<HidInterfaceInfo> Enumerate() override;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error = nullptr) override;
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override;
  std::unique_ptr<IControllerLock> TryLock(const HidInterfaceInfo& device) override;

 private:
  IClock& m_Clock;
  // The page's lock while the core holds any controller lock.
  std::weak_ptr<CHeldLock> m_Held;
};

}  // namespace zarvo
