// The doctor's findings over fed system facts, and the rule texts it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <map>
#include <sstream>

#include "family/UdevRule.h"
#include "hid/Doctor.h"
#include "support/FedDoctorFacts.h"

namespace zarvo {
namespace {

using test::CFedFacts;
using test::kEtc;
using test::kLib;

// The rule's lines for these identities only, as a rule of an older version
// or a hand-made one would be.
std::string RuleFor(std::initializer_list<DeviceKind> kinds) {
  std::string text, line;
  std::istringstream whole(UdevRuleText());
  while (std::getline(whole, line))
    for (DeviceKind kind : kinds) {
      const ControllerRow& row = ControllerOf(kind);
      char ids[64];
      std::snprintf(ids, sizeof ids, "\"%04x\", ATTRS{idProduct}==\"%04x\"", row.vendorId, row.productId);
      if (line.find(ids) != std::string::npos) text += line + "\n";
    }
  return text;
}

using test::Attached;

std::vector<const DoctorFinding*> Named(const DoctorReport& report, const std::string& check) {
  std::vector<const DoctorFinding*> found;
  for (const DoctorFinding& finding : report.findings)
    if (finding.check == check) found.push_back(&finding);
  return found;
}

TEST(DoctorTest, AWholeRuleAnOpenControllerAndNoHolderBlockNothing) {
  CFedFacts facts;
  const DoctorReport report = CheckSystem(facts);
  EXPECT_FALSE(report.Blocks());
  for (const DoctorFinding& finding : report.findings) {
    SCOPED_TRACE(finding.check + ": " + finding.says);
    EXPECT_TRUE(finding.ok);
    EXPECT_TRUE(finding.fix.empty());
  }
  // KindE switches first, so its loader's access is checked too.
  for (const char* check : {"udev-rule", "controllers", "access", "loader-access", "holder"})
    EXPECT_EQ(Named(report, check).size(), 1u) << check;
  EXPECT_NE(Named(report, "udev-rule")[0]->says.find(std::string(kLib) + "/" + kUdevRuleName), std::string::npos);
}

// One fault each; the finding that names it, and what it says and fixes.
struct FaultRow {
  const char* name;
  std::function<void(CFedFacts&)> make;
  const char* check;
  bool blocks;
  std::vector<std::string> says;  // parts of the sentence
  std::string fix;                // part of the command
  std::vector<std::string> saysNot = {};
};

void PrintTo(const FaultRow& row, std::ostream* out) { *out << row.name; }

class DoctorFaults : public ::testing::TestWithParam<FaultRow> {};

TEST_P(DoctorFaults, TheFindingSaysWhatIsWrongAndHowToFixIt) {
  const FaultRow& row = GetParam();
  CFedFacts facts;
  row.make(facts);
  const DoctorReport report = CheckSystem(facts);
  const auto named = Named(report, row.check);
  ASSERT_EQ(named.size(), 1u);
  const DoctorFinding& finding = *named[0];
  SCOPED_TRACE(finding.says);
  EXPECT_FALSE(finding.ok);
  EXPECT_EQ(finding.blocks, row.blocks);
  EXPECT_EQ(report.Blocks(), row.blocks);
  for (const std::string& part : row.says) EXPECT_NE(finding.says.find(part), std::string::npos) << part;
  for (const std::string& part : row.saysNot) EXPECT_EQ(finding.says.find(part), std::string::npos) << part;
  EXPECT_NE(finding.fix.find(row.fix), std::string::npos) << finding.fix;
}

const std::string kInstallIntoEtc = std::string("--udev-rule | sudo tee ") + kEtc + "/" + kUdevRuleName;

INSTANTIATE_TEST_SUITE_P(
    Findings, DoctorFaults,
    ::testing::Values(
        FaultRow{"RuleMissing", [](CFedFacts& f) { f.rules.clear(); }, "udev-rule", true,
                 {"no udev rule in", kEtc, kLib}, kInstallIntoEtc},
        // A file of the same name in /etc wins over the package's, as a link to /dev/null does.
        FaultRow{"RuleMaskedInEtc", [](CFedFacts& f) { f.rules[kEtc] = {{kUdevRuleName, ""}}; }, "udev-rule", true,
                 {"no udev rule in"}, kInstallIntoEtc},
        FaultRow{"RulePartial",
                 [](CFedFacts& f) {
                   f.rules = {{kEtc, {{"60-old.rules", RuleFor({DeviceKind::A, DeviceKind::B, DeviceKind::E,
                                                                DeviceKind::F, DeviceKind::G, DeviceKind::D})}}}};
                 },
                 "udev-rule", true, {"/etc/udev/rules.d/60-old.rules", "KindC (7A03:4102)", "KindU (7A05:4107)"},
                 kInstallIntoEtc, {"KindE", "KindG"}},
        // The controller may be opened, but its loader may come back as an identity the rule lacks.
        FaultRow{"LoaderNotGranted",
                 [](CFedFacts& f) {
                   f.rules = {{kLib, {{kUdevRuleName, RuleFor({DeviceKind::E, DeviceKind::G})}}}};
                 },
                 "loader-access", true, {"KindE at /dev/hidraw3", "KindG or KindC", "KindC (7A03:4102)"},
                 kInstallIntoEtc, {"KindG ("}},
        FaultRow{"NodeRefusedUnderAWholeRule",
                 [](CFedFacts& f) { f.access["/dev/hidraw3"] = {false, "Permission denied"}; }, "access", true,
                 {"may not open KindE at /dev/hidraw3 (port 1-2)", "Permission denied"}, "sudo udevadm trigger"},
        FaultRow{"NodeRefusedWithoutItsRuleLine",
                 [](CFedFacts& f) {
                   f.rules = {{kLib, {{kUdevRuleName, RuleFor({DeviceKind::G, DeviceKind::C})}}}};
                   f.access["/dev/hidraw3"] = {false, "Permission denied"};
                 },
                 "access", true, {"may not open KindE"}, kInstallIntoEtc},
        FaultRow{"LockHeldByAProcess",
                 [](CFedFacts& f) {
                   f.holders["/dev/hidraw3"] = {{HoldKind::OpenNode, 77, "other"},
                                                {HoldKind::Lock, 4242, "zarvo-update"}};
                 },
                 "holder", true, {"process 4242 (zarvo-update) holds KindE"}, "kill 4242"},
        FaultRow{"NodeOpenWithoutTheLock",
                 [](CFedFacts& f) { f.holders["/dev/hidraw3"] = {{HoldKind::OpenNode, 77, "mapper"}}; }, "holder",
                 false, {"process 77 (mapper) has KindE at /dev/hidraw3"}, "close process 77 (mapper)"},
        FaultRow{"NoController", [](CFedFacts& f) { f.interfaces = {{"/dev/hidraw0", 0x046D, 0xC52B, "1-1"}}; },
                 "controllers", true, {"sees no controller"}, "plug a controller in"},
        // Without a known one beside it, the unknown product leaves the system with no controller.
        FaultRow{"UnknownProductOfAKnownVendor",
                 [](CFedFacts& f) {
                   f.interfaces.push_back({"/dev/hidraw5", ControllerOf(DeviceKind::E).vendorId, 0x4199, "1-3"});
                 },
                 "unknown-product", false, {"7A04:4199 at /dev/hidraw5"}, "newer zarvo-update"},
        // Root opens every node: the missing rule is told, not counted against the update.
        FaultRow{"RuleMissingForRoot",
                 [](CFedFacts& f) {
                   f.rules.clear();
                   f.privileged = true;
                 },
                 "udev-rule", false, {"no udev rule in", "needs none"}, kInstallIntoEtc}),
    [](const ::testing::TestParamInfo<FaultRow>& param) { return std::string(param.param.name); });

TEST(DoctorTest, AnUnknownProductAloneMeansNoController) {
  CFedFacts facts;
  facts.interfaces = {{"/dev/hidraw5", ControllerOf(DeviceKind::E).vendorId, 0x4199, "1-3"}};
  const DoctorReport report = CheckSystem(facts);
  EXPECT_TRUE(report.Blocks());
  ASSERT_EQ(Named(report, "controllers").size(), 1u);
  EXPECT_FALSE(Named(report, "controllers")[0]->ok);
  EXPECT_TRUE(Named(report, "access").empty());
}

TEST(DoctorTest, WithoutUdevNoRuleIsAskedFor) {
  CFedFacts facts;
  facts.folders.clear();
  facts.access["/dev/hidraw3"] = {false, "Access is denied."};
  const DoctorReport report = CheckSystem(facts);
  EXPECT_TRUE(Named(report, "udev-rule").empty());
  EXPECT_TRUE(Named(report, "loader-access").empty());
  ASSERT_EQ(Named(report, "access").size(), 1u);
  EXPECT_EQ(Named(report, "access")[0]->fix.find("udev"), std::string::npos);
}

TEST(UdevRuleTextTest, TheGeneratedRuleGrantsEveryIdentity) {
  std::vector<DeviceKind> all;
  for (const ControllerRow& row : kControllerTable) all.push_back(row.kind);
  EXPECT_EQ(KindsGrantedBy(UdevRuleText()), all);
}

TEST(UdevRuleTextTest, WhatALineGrants) {
  using K = DeviceKind;
  const std::vector<std::pair<std::string, std::vector<DeviceKind>>> cases = {
      // A vendor alone takes in each of its products; case and spacing do not matter.
      {R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="7A04", MODE="0666")", {K::E, K::F, K::G}},
      {R"(KERNEL=="hidraw*", ATTRS{idVendor}=="7a03", ATTRS{idProduct}=="4103", GROUP="plugdev")", {K::D}},
      {R"(  # SUBSYSTEM=="hidraw", ATTRS{idVendor}=="7a03", TAG+="uaccess")", {}},
      // The USB device's node is not the hidraw node the tool opens.
      {R"(SUBSYSTEM=="usb", ATTRS{idVendor}=="7a03", TAG+="uaccess")", {}},
      // Matching without granting anything.
      {R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="7a03", SYMLINK+="pad")", {}},
      {R"(SUBSYSTEM=="hidraw", ATTRS{idVendor}=="7a09", TAG+="uaccess")", {}},
  };
  for (const auto& [line, kinds] : cases) EXPECT_EQ(KindsGrantedBy(line), kinds) << line;
}

}  // namespace
}  // namespace zarvo
