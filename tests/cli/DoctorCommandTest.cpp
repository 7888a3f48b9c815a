// `doctor` through the command line and the real Linux facts, on folders of
// the test's own (ZARVO_UDEV_RULES_DIRS, ZARVO_LOCK_DIR) and a fed backend
// whose controller's node is a plain file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cli/Commands.h"
#include "family/UdevRule.h"
#include "hid/hidapi/ControllerLock.h"
#include "support/CliInvoke.h"
#include "support/FakeHid.h"

namespace zarvo::cli {
namespace {

namespace fs = std::filesystem;

class DoctorCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zu-doctor.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_Root = pattern;
    fs::create_directory(m_Root / "rules");
    fs::create_directory(m_Root / "locks");
    std::ofstream(m_Root / "hidraw7").put('\0');
    setenv("ZARVO_UDEV_RULES_DIRS", (m_Root / "rules").c_str(), 1);
    setenv("ZARVO_LOCK_DIR", (m_Root / "locks").c_str(), 1);
    // The fallback lock folder would be the machine's.
    if (const char* runtime = getenv("XDG_RUNTIME_DIR")) m_Runtime = runtime;
    unsetenv("XDG_RUNTIME_DIR");
  }
  void TearDown() override {
    unsetenv("ZARVO_UDEV_RULES_DIRS");
    unsetenv("ZARVO_LOCK_DIR");
    if (m_Runtime) setenv("XDG_RUNTIME_DIR", m_Runtime->c_str(), 1);
    fs::remove_all(m_Root);
  }

  HidInterfaceInfo AttachKindE() {
    const ControllerRow& row = ControllerOf(DeviceKind::E);
    HidInterfaceInfo device{(m_Root / "hidraw7").string(), row.vendorId, row.productId, "1-4"};
    backend.interfaces.push_back(device);
    return device;
  }
  void InstallRule() { std::ofstream(m_Root / "rules" / kUdevRuleName) << UdevRuleText(); }

  using Result = test::CliResult;
  Result Invoke(std::vector<std::string> args) {
    return test::InvokeCli(std::move(args), [this](CliEnvironment& env) {
      env.clock = &clock;
      env.backend = &backend;
    });
  }
  // The finding of this check, from the JSON result.
  static nlohmann::json Finding(const nlohmann::json& result, const std::string& check) {
    for (const auto& finding : result["findings"])
      if (finding["check"] == check) return finding;
    return nullptr;
  }

  CVirtualClock clock;
  test::CFakeBackend backend{clock};

 private:
  fs::path m_Root;
  std::optional<std::string> m_Runtime;
};

TEST_F(DoctorCommand, NoRuleAndNoControllerEndWith69) {
  const Result run = Invoke({"doctor", "--json"});
  EXPECT_EQ(run.exitCode, 69) << run.err;
  const auto result = nlohmann::json::parse(run.out);
  EXPECT_EQ(result["blocks"], true);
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
  EXPECT_EQ(run.exitCode, 69);
  const auto holder = Finding(nlohmann::json::parse(run.out), "holder");
  ASSERT_TRUE(holder.is_object()) << run.out;
  EXPECT_EQ(holder["blocks"], true);
  EXPECT_EQ(holder["device"], device.path);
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
  EXPECT_EQ(run.out, packaged.str());
  EXPECT_EQ(Invoke({"--simulate", "KindE", "doctor"}).exitCode, 64);
}

}  // namespace
}  // namespace zarvo::cli
