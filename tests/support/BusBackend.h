#pragma once
// The simulated bus behind a backend of a test's own: every call goes on to
// the bus, and a test overrides only the one it changes (a channel that
// refuses some frames, a user without permission, no notifications).
#include <memory>
#include <string>
#include <vector>

#include "hid/HidBackend.h"
#include "sim/SimBus.h"

namespace zarvo::test {

class CBusBackend : public IHidBackend {
 public:
  explicit CBusBackend(CSimBus& bus) : m_Bus(bus) {}
  std::vector<HidInterfaceInfo> Enumerate() override { return m_Bus.Enumerate(); }
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error = nullptr) override {
    return m_Bus.Open(path, error);
  }
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override { return m_Bus.CreateMonitor(); }
  std::unique_ptr<IControllerLock> TryLock(const HidInterfaceInfo& device) override { return m_Bus.TryLock(device); }

 protected:
  CSimBus& m_Bus;
};

}  // namespace zarvo::test
