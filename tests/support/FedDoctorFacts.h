#pragma once
// System facts for the doctor, fed by a test: by default the packaged rule in
// /usr/lib/udev/rules.d and one KindE that this user may open and nobody holds.
#include <map>
#include <string>
#include <vector>

#include "family/UdevRule.h"
#include "hid/DoctorFacts.h"
#include "hid/Identity.h"

namespace zarvo::test {

inline constexpr const char* kEtc = "/etc/udev/rules.d";
inline constexpr const char* kLib = "/usr/lib/udev/rules.d";

inline HidInterfaceInfo Attached(DeviceKind kind, std::string path = "/dev/hidraw3") {
  const ControllerRow& row = ControllerOf(kind);
  return {std::move(path), row.vendorId, row.productId, "1-2"};
}

class CFedFacts final : public IDoctorFacts {
 public:
  std::vector<std::string> folders{kEtc, "/run/udev/rules.d", kLib};
  std::map<std::string, std::vector<RuleFile>> rules{{kLib, {{kUdevRuleName, UdevRuleText()}}}};
  std::vector<HidInterfaceInfo> interfaces{Attached(DeviceKind::E)};
  std::map<std::string, NodeAccess> access;  // by path; absent: may open
  std::map<std::string, std::vector<ControllerHolder>> holders;
  bool privileged = false;

  std::vector<std::string> RuleFolders() override { return folders; }
  std::vector<RuleFile> RuleFiles(const std::string& folder) override { return rules[folder]; }
  std::vector<HidInterfaceInfo> Interfaces() override { return interfaces; }
  NodeAccess AccessOf(const HidInterfaceInfo& device) override {
    auto found = access.find(device.path);
    return found == access.end() ? NodeAccess{true, ""} : found->second;
  }
  std::vector<ControllerHolder> HoldersOf(const HidInterfaceInfo& device) override { return holders[device.path]; }
  bool Privileged() override { return privileged; }
};

}  // namespace zarvo::test
