#pragma once
// What the doctor reads of a Linux system: the udev rule folders, access(2)
// on the hidraw nodes, the flock holders of a controller's lock files and
// node from /proc/locks, and the processes that have the node open from
// /proc/*/fd (of those this user may look into), walked once for all the
// nodes that the last Interfaces() found.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hid/DoctorFacts.h"

namespace zarvo {

// The folders udev reads rules from, the one that wins a name first;
// ZARVO_UDEV_RULES_DIRS (folders separated by ':') takes their place, so that
// tests never read the machine's own.
std::vector<std::string> UdevRuleFolders();

// The processes that have each node open, by the node's path.
using NodeOpeners = std::map<std::string, std::vector<int>, std::less<>>;

class CLinuxDoctorFacts final : public IDoctorFacts {
 public:
  explicit CLinuxDoctorFacts(IHidBackend& backend) : m_Backend(backend) {}

  std::vector<std::string> RuleFolders() override { return UdevRuleFolders(); }
  std::vector<RuleFile> RuleFiles(const std::string& folder) override;
  std::vector<HidInterfaceInfo> Interfaces() override;
  NodeAccess AccessOf(const HidInterfaceInfo& device) override;
  std::vector<ControllerHolder> HoldersOf(const HidInterfaceInfo& device) override;
  bool Privileged() override;

 private:
  IHidBackend& m_Backend;
  // The nodes of the last Interfaces(), and which processes have each open:
  // one walk of /proc for all of them.
  std::vector<std::string> m_Nodes;
  std::optional<NodeOpeners> m_Openers;
};

}  // namespace zarvo
