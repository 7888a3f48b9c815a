#pragma once
// What the doctor can tell on Windows, through the backend: the interfaces
// that the HID class driver presents (a controller it has not taken is not
// among them), whether one opens for reading and writing, and whether a
// program holds its controller's lock. Windows has no udev rules, and does
// not tell which program has a device open.
#include "hid/DoctorFacts.h"

namespace zarvo {

class CWin32DoctorFacts final : public IDoctorFacts {
 public:
  explicit CWin32DoctorFacts(IHidBackend& backend) : m_Backend(backend) {}

  std::vector<std::string> RuleFolders() override { return {}; }
  std::vector<RuleFile> RuleFiles(const std::string&) override { return {}; }
  std::vector<HidInterfaceInfo> Interfaces() override { return m_Backend.Enumerate(); }
  NodeAccess AccessOf(const HidInterfaceInfo& device) override;
  std::vector<ControllerHolder> HoldersOf(const HidInterfaceInfo& device) override;
  bool Privileged() override { return false; }

 private:
  IHidBackend& m_Backend;
};

}  // namespace zarvo
