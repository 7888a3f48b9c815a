#pragma once
// The doctor: what on this system stands between the user and an update,
// each as one finding with what is wrong and the command that fixes it. It
// reads the system through IDoctorFacts and prints nothing.
#include <string>
#include <vector>

#include "hid/DoctorFacts.h"

namespace zarvo {

struct DoctorFinding {
  std::string check;   // "udev-rule", "controllers", "unknown-product", "access", "loader-access", "holder"
  bool ok = false;
  bool blocks = false;  // an update would fail for it
  std::string says;     // what was found, in one sentence
  std::string fix;      // the command that fixes it; empty when ok
  std::string device;   // the interface it is about; empty for the system as a whole
};

struct DoctorReport {
  std::vector<DoctorFinding> findings;
  bool Blocks() const;
};

DoctorReport CheckSystem(IDoctorFacts& facts);

// The command that writes the rule into this folder of udev's and applies it.
std::string UdevRuleInstallCommand(const std::string& folder);

}  // namespace zarvo
