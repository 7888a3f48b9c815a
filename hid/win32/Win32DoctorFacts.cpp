#include "hid/win32/Win32DoctorFacts.h"

namespace zarvo {

NodeAccess CWin32DoctorFacts::AccessOf(const HidInterfaceInfo& device) {
  OpenError error;
  if (m_Backend.Open(device.path, &error)) return {true, ""};
  return {false, error.text};
}

std::vector<ControllerHolder> CWin32DoctorFacts::HoldersOf(const HidInterfaceInfo& device) {
  // The lock is a named object that only a holder keeps; taking it for a
  // moment and letting go is the one way to ask. The system does not say
  // who holds it.
  if (m_Backend.TryLock(device)) return {};
  return {{HoldKind::Lock, 0, "another zarvo-update"}};
}

}  // namespace zarvo
