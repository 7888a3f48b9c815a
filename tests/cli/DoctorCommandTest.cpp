// `doctor` through the command line and the real Linux facts, on folders of
// the test's own (ZARVO_UDEV_RULES_DIRS, ZARVO_LOCK_DIR) and a fed backend
// whose controller's node is a plain file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Commands.h"
#include "family/UdevRule.h"
#include "hid/hidapi/ControllerLock.h"
#include "support/CliInvoke.h"
#include "support/DoctorSystem.h"
#include "support/FakeHid.h"

namespace zarvo::cli {
namespace {

// Each test sets up the system first, through InstallRule and AttachKindE, and then calls Invoke,
// which runs the whole command line in this process on the fixture's clock and backend.
class DoctorCommand : public ::testing::Test {
 protected:
  HidInterfaceInfo AttachKindE() { return m_System.AttachKindE(); }
  void InstallRule() { m_System.InstallRule(); }

  using Result = test::CliResult;
  Result Invoke(std::vector<std::string> args) {
    return test::InvokeCli(std::move(args), [this](CliEnvironment& env) {
      env.clock = &clock;
      env.backend = &backend;
    });
  }
  // The finding of this check, from the JSON result.
  static nlohmann::json Finding(const nlohmann::json& result, const std::string& check) {
    // The first finding with this check wins. With none the result is a JSON null, so a test
    // asserts is_object() before it reads a field.
    for (const auto& finding : result["findings"])
      if (finding["check"] == check) return finding;
    return nullptr;
  }

  // Declared before the two references, which are bound to its members as the fixture is
  // constructed.
  test::CDoctorSystem m_System;
  CVirtualClock& clock = m_System.clock;
  test::CFakeBackend& backend = m_System.backend;
};

TEST_F(DoctorCommand, NoRuleAndNoControllerEndWith69) {
  const Result run = Invoke({"doctor", "--json"});
  EXPECT_EQ(run.exitCode, 69) << run.err;
  const auto result = nlohmann::json::parse(run.out);
  EXPECT_EQ(result["blocks"], true);
  // A missing rule must not cut the checks short: the controllers finding has to be there too,
  // each with its text and its remedy.
  for (const char* check : {"udev-rule", "controllers"}) {
    const auto finding = Finding(result, check);
    ASSERT_TRUE(finding.is_object()) << check;
    EXPECT_EQ(finding["ok"], false);
    EXPECT_FALSE(finding["says"].get<std::string>().empty());
    EXPECT_FALSE(finding["fix"].get<std::string>().empty());
  }
}

TEST_F(DoctorCommand, ARuleAndAFreeControllerEndWith0) {
  InstallRule();
  AttachKindE();
  const Result run = Invoke({"doctor"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  std::istringstream lines(run.out);
  int count = 0;
  // rfind from position 0 matches only at the line's start, so an "ok " further along does not
  // pass. Failing lines are counted as well.
  for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(line.rfind("ok ", 0), 0u) << line;
  // The rule, the controllers, and the controller's access, loader and holder.
  EXPECT_EQ(count, 5);
}

TEST_F(DoctorCommand, TheLockOfARunNamesItsProcess) {
  InstallRule();
  const HidInterfaceInfo device = AttachKindE();
  // What a run holds: its port's lock file and the node.
  const auto lock = TryLockController(device, ControllerLockFolders());
  ASSERT_NE(lock, nullptr);
  const Result run = Invoke({"doctor", "--json"});
  // Rule and controller are as in the test that ends with 0; the held lock alone turns that into
  // 69.
  EXPECT_EQ(run.exitCode, 69);
  const auto holder = Finding(nlohmann::json::parse(run.out), "holder");
  ASSERT_TRUE(holder.is_object()) << run.out;
  EXPECT_EQ(holder["blocks"], true);
  EXPECT_EQ(holder["device"], device.path);
  // The lock was taken by the test's own process, so its pid is the one to be named.
  const std::string pid = std::to_string(getpid());
  EXPECT_NE(holder["says"].get<std::string>().find("process " + pid), std::string::npos) << holder;
  EXPECT_NE(holder["fix"].get<std::string>().find("kill " + pid), std::string::npos) << holder;
}

TEST_F(DoctorCommand, TheRuleItPrintsIsTheOneThePackagesInstall) {
  const Result run = Invoke({"doctor", "--udev-rule"});
  EXPECT_EQ(run.exitCode, 0);
  std::ifstream file(std::string(ZARVO_SOURCE_DIR) + "/res/" + kUdevRuleName);
  std::ostringstream packaged;
  packaged << file.rdbuf();
  // Compared as a whole: a change to the printed rule or to the file under res needs the same
  // change in the other.
  EXPECT_EQ(run.out, packaged.str());
  EXPECT_EQ(Invoke({"--simulate", "KindE", "doctor"}).exitCode, 64);
}

}  // namespace
}  // namespace zarvo::cli
