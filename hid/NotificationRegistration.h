#pragma once
// The registration for device arrival and removal notifications: the
// backend's notification source, asked for once. A registration that failed
// is not asked for again; a front end without one sees only what it polls.
#include <memory>

#include "hid/HidBackend.h"

namespace zarvo {

class CNotificationRegistration {
 public:
  // Asks the backend for a notification source on the first call only.
  // 1 when a source is held.
  int Register(IHidBackend& backend) {
    if (!m_Attempted) {
      m_Attempted = true;
      m_Source = backend.CreateMonitor();
    }
    return m_Source ? 1 : 0;
  }
  bool Attempted() const { return m_Attempted; }
  // The source, or null when there is none (not yet asked for, or refused).
  IDeviceMonitor* Source() const { return m_Source.get(); }

 private:
  bool m_Attempted = false;
  std::unique_ptr<IDeviceMonitor> m_Source;
};

}  // namespace zarvo
