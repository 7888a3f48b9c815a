#pragma once
// The udev rule that lets the user at the seat open every identity of the
// controller table, and what a rule file found on a system grants of it.
#include <string>
#include <string_view>
#include <vector>

#include "family/ControllerTable.h"

namespace zarvo {

// The rule's file name; packages install it in /usr/lib/udev/rules.d.
inline constexpr const char* kUdevRuleName = "70-zarvo-controllers.rules";

// The whole rule file: one uaccess line per identity.
std::string UdevRuleText();

// The identities whose hidraw nodes a rules file opens to a user: lines that
// match the hidraw subsystem and the identity's vendor ID (and its product
// ID, when the line names one) and grant access by uaccess, MODE or GROUP.
// Comments and lines that match other subsystems grant nothing.
std::vector<DeviceKind> KindsGrantedBy(std::string_view ruleText);

}  // namespace zarvo
