// The doctor through the real Linux facts on umockdev's fake hidraw nodes:
// hidapi's enumeration, access(2) on the node, the lock files in /proc/locks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hid/Doctor.h"
#include "hid/hidapi/HidapiBackend.h"
#include "hid/hidapi/LinuxDoctorFacts.h"
#include "support/FailingReaddir.h"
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

std::vector<std::pair<std::string, std::string>> NamesAndTexts(const std::vector<RuleFile>& files) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const RuleFile& file : files) pairs.emplace_back(file.name, file.text);
  return pairs;
}

// What may stand under a rules name. udev reads a file or what a link leads
// to, and passes over a FIFO, a device or a folder; a link to /dev/null masks
// the name in later folders. The doctor reads no FIFO (it would wait for a
// writer) and no device (/dev/zero never ends), and no file past its cap.
TEST(DoctorFactsTest, ReadsOnlyRuleFilesThatUdevWould) {
  test::CUmockdevHidraw bed;
  ASSERT_TRUE(bed.Active()) << "run this under umockdev-wrapper, as ctest does";
  const fs::path root = fs::path(getenv("ZARVO_LOCK_DIR"));
  const fs::path first = root / "first", second = root / "second";
  fs::create_directory(first);
  fs::create_directory(second);
  fs::copy_file(ZARVO_UDEV_RULE_FILE, second / kUdevRuleName);
  fs::create_symlink("/dev/null", first / kUdevRuleName);
  ASSERT_EQ(mkfifo((first / "60-waiting.rules").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
  fs::create_symlink(root / "fifo", first / "61-linked-fifo.rules");
  fs::create_symlink("/dev/zero", first / "62-zero.rules");
  std::ofstream{first / "63-large.rules"};
  fs::resize_file(first / "63-large.rules", 1024 * 1024 + 1);
  fs::create_directory(first / "64-folder.rules");
  std::ofstream(root / "elsewhere") << "# another program's rule\n";
  fs::create_symlink(root / "elsewhere", first / "65-linked.rules");

  CVirtualClock clock;
  CHidapiBackend backend(clock);
  CLinuxDoctorFacts facts(backend);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"61-linked-fifo.rules", ""},
      {"62-zero.rules", ""},
      {"63-large.rules", ""},
      {"65-linked.rules", "# another program's rule\n"},
      {std::string(kUdevRuleName), ""},
  };
  EXPECT_EQ(NamesAndTexts(facts.RuleFiles(first.string())), expected);
  // The masked name grants nothing, though the second folder's file would.
  setenv("ZARVO_UDEV_RULES_DIRS", (first.string() + ":" + second.string()).c_str(), 1);
  const DoctorReport report = CheckSystem(facts);
  const DoctorFinding* rule = FindingOf(report, "udev-rule", "");
  ASSERT_NE(rule, nullptr);
  EXPECT_FALSE(rule->ok) << rule->says;
  EXPECT_EQ(rule->says.find("no udev rule in " + first.string()), 0u) << rule->says;
  unsetenv("ZARVO_UDEV_RULES_DIRS");
}

// A folder that cannot be read to its end (a process that ends while its
// descriptors are read, a rules folder removed meanwhile) ends that walk with
// what was read, not the doctor.
TEST(DoctorFactsTest, AWalkThatFailsPartWayEndsWell) {
  test::CUmockdevHidraw bed;
  ASSERT_TRUE(bed.Active()) << "run this under umockdev-wrapper, as ctest does";
  const fs::path rules = fs::path(getenv("ZARVO_LOCK_DIR")) / "rules";
  fs::create_directory(rules);
  for (const char* name : {"10-a.rules", "20-b.rules", "30-c.rules"}) std::ofstream(rules / name) << "# none\n";
  const ControllerRow& e = ControllerOf(DeviceKind::E);
  bed.Plug({.vendorId = e.vendorId, .productId = e.productId});
  CVirtualClock clock;
  CHidapiBackend backend(clock);
  CLinuxDoctorFacts facts(backend);
  const std::vector<HidInterfaceInfo> devices = facts.Interfaces();
  ASSERT_EQ(devices.size(), 1u);

  const struct {
    fs::path folder;
    std::function<void(const test::CFailingReaddir&)> walk;
  } walks[] = {
      {rules,
       [&](const test::CFailingReaddir& failing) {
         const std::vector<RuleFile> read = facts.RuleFiles(rules.string());
         ASSERT_EQ(read.size(), 1u);
         EXPECT_EQ(failing.Given(), std::set<std::string>{read[0].name});
       }},
      // A new look each time: the walk of /proc is made once per look.
      {"/proc", [&](const test::CFailingReaddir&) { facts.HoldersOf(facts.Interfaces().at(0)); }},
      {"/proc/self/fd", [&](const test::CFailingReaddir&) { facts.HoldersOf(facts.Interfaces().at(0)); }},
  };
  for (const auto& row : walks) {
    SCOPED_TRACE(row.folder.string());
    test::CFailingReaddir failing(row.folder.string(), 1);
    EXPECT_NO_THROW(row.walk(failing));
    EXPECT_TRUE(failing.Failed());
  }
}

}  // namespace
}  // namespace zarvo
