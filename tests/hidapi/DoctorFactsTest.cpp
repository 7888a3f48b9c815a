// The doctor through the real Linux facts on umockdev's fake hidraw nodes:
// hidapi's enumeration, access(2) on the node, the lock files in /proc/locks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "hid/Doctor.h"
#include "hid/hidapi/HidapiBackend.h"
#include "hid/hidapi/LinuxDoctorFacts.h"
#include "support/UmockdevHidraw.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

const DoctorFinding* FindingOf(const DoctorReport& report, const std::string& check, const std::string& device) {
  for (const DoctorFinding& finding : report.findings)
    if (finding.check == check && finding.device == device) return &finding;
  return nullptr;
}

TEST(DoctorFactsTest, SeesTheNodesAndTheLockOfARun) {
  test::CUmockdevHidraw bed;
  ASSERT_TRUE(bed.Active()) << "run this under umockdev-wrapper, as ctest does";
  // The scratch folder of umockdev-run.sh holds the rule folder too.
  const fs::path rules = fs::path(getenv("ZARVO_LOCK_DIR")) / "rules";
  fs::create_directory(rules);
  fs::copy_file(ZARVO_UDEV_RULE_FILE, rules / kUdevRuleName);
  setenv("ZARVO_UDEV_RULES_DIRS", rules.c_str(), 1);

  const ControllerRow& e = ControllerOf(DeviceKind::E);
  const std::string known = bed.Plug({.vendorId = e.vendorId, .productId = e.productId});
  const std::string unknown = bed.Plug({.vendorId = e.vendorId, .productId = 0x4199});
  CVirtualClock clock;
  CHidapiBackend backend(clock);
  CLinuxDoctorFacts facts(backend);

  const DoctorReport free = CheckSystem(facts);
  EXPECT_FALSE(free.Blocks());
  const DoctorFinding* access = FindingOf(free, "access", known);
  ASSERT_NE(access, nullptr);
  EXPECT_TRUE(access->ok) << access->says;
  ASSERT_NE(FindingOf(free, "unknown-product", unknown), nullptr);
  EXPECT_NE(FindingOf(free, "unknown-product", unknown)->says.find("7A04:4199"), std::string::npos);

  HidInterfaceInfo device;
  for (const HidInterfaceInfo& info : backend.Enumerate())
    if (info.path == known) device = info;
  ASSERT_FALSE(device.port.empty());
  auto lock = backend.TryLock(device);
  ASSERT_NE(lock, nullptr);
  const DoctorReport held = CheckSystem(facts);
  EXPECT_TRUE(held.Blocks());
  const DoctorFinding* holder = FindingOf(held, "holder", known);
  ASSERT_NE(holder, nullptr);
  EXPECT_NE(holder->says.find("process " + std::to_string(getpid())), std::string::npos) << holder->says;
  unsetenv("ZARVO_UDEV_RULES_DIRS");
}

}  // namespace
}  // namespace zarvo
