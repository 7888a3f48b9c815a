#pragma once
// What the doctor reads of a Linux system: the udev rule folders, access(2)
// on the hidraw nodes, the flock holders of a controller's lock files and
// node from /proc/locks, and the processes that have the node open from
// /proc/*/fd (of those this user may look into).
#include <string>
#include <vector>

#include "hid/DoctorFacts.h"

namespace zarvo {

// The folders udev reads rules from, the one that wins a name first;
// ZARVO_UDEV_RULES_DIRS (folders separated by ':') takes their place, so that
// tests never read the machine's own.
std::vector<std::string> UdevRuleFolders();

class CLinuxDoctorFacts final : public IDoctorFacts {
 public:
  explicit CLinuxDoctorFacts(IHidBackend& backend) : m_Backend(backend) {}

  std::vector<std::string> RuleFolders() override { return UdevRuleFolders(); }
  std::vector<RuleFile> RuleFiles(const std::string& folder) override;
  std::vector<HidInterfaceInfo> Interfaces() override { return m_Backend.Enumerate(); }
  NodeAccess AccessOf(const HidInterfaceInfo& device) override;
  std::vector<ControllerHolder> HoldersOf(const HidInterfaceInfo& device) override;
  bool Privileged() override;

 private:
  IHidBackend& m_Backend;
};

}  // namespace zarvo
