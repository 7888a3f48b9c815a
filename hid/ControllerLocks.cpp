#include "hid/ControllerLocks.h"

namespace zarvo {

std::string CControllerLocks::KeyOf(const HidInterfaceInfo& device) {
  return device.port.empty() ? device.path : device.port;
}

bool CControllerLocks::Acquire(const HidInterfaceInfo& device) {
  const std::string key = KeyOf(device);
  std::lock_guard lock(m_Mutex);
  if (m_Held.count(key)) return true;
  auto taken = m_Backend.TryLock(device);
  if (!taken) return false;
  m_Held.emplace(key, std::move(taken));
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
