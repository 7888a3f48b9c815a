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
// - The browser keeps no lock between pages: a page holds its own.
#include "base/Clock.h"
#include "hid/HidBackend.h"

namespace zarvo {

class CWebHidBackend final : public IHidBackend {
 public:
  explicit CWebHidBackend(IClock& clock) : m_Clock(clock) {}

  std::vector<HidInterfaceInfo> Enumerate() override;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error = nullptr) override;
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override;
  std::unique_ptr<IControllerLock> TryLock(const HidInterfaceInfo& device) override;

 private:
  IClock& m_Clock;
};

}  // namespace zarvo
