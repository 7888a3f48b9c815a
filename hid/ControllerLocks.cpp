#include "hid/ControllerLocks.h"

namespace zarvo {

std::string CControllerLocks::KeyOf(const HidInterfaceInfo& device) {
  return device.port.empty() ? device.path : device.port;
}

bool CControllerLocks::Acquire(const HidInterfaceInfo& device) {
  const std::string key = KeyOf(device);
  std::lock_guard lock(m_Mutex);
  if (auto held = m_Held.find(key); held != m_Held.end()) {
    // The port is this run's; a new interface on it (the loader's node after
    // the switch) is not held until it is taken too.
    if (held->second.paths.count(device.path)) return true;
    if (!held->second.lock->Extend(device)) return false;
    held->second.paths.insert(device.path);
    return true;
  }
  auto taken = m_Backend.TryLock(device);
  if (!taken) return false;
  m_Held.emplace(key, Held{std::move(taken), {device.path}});
  return true;
}

void CControllerLocks::Release(const HidInterfaceInfo& device) {
  const std::string key = KeyOf(device);
  std::lock_guard lock(m_Mutex);
  m_Held.erase(key);
}

void CControllerLocks::ReleaseAll() {
  std::lock_guard lock(m_Mutex);
  m_Held.clear();
}

bool CControllerLocks::Holds(const HidInterfaceInfo& device) const {
  const std::string key = KeyOf(device);
  std::lock_guard lock(m_Mutex);
  return m_Held.count(key) != 0;
}

}  // namespace zarvo
