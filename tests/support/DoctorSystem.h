#pragma once
// What `doctor` looks at, on folders of the test's own: udev's rules folder
// (ZARVO_UDEV_RULES_DIRS) and the locks' (ZARVO_LOCK_DIR), and a fed
// backend whose controller's node is a plain file. The environment is put
// back as it was when it goes. POSIX only: the facts are Linux's.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/Clock.h"
#include "family/ControllerTable.h"
#include "family/UdevRule.h"
#include "hid/Identity.h"
#include "support/FakeHid.h"

namespace zarvo::test {

class CDoctorSystem {
 public:
  CDoctorSystem() {
    char pattern[] = "/tmp/zu-doctor.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    m_Root = pattern;
    std::filesystem::create_directory(m_Root / "rules");
    std::filesystem::create_directory(m_Root / "locks");
    setenv("ZARVO_UDEV_RULES_DIRS", (m_Root / "rules").c_str(), 1);
    setenv("ZARVO_LOCK_DIR", (m_Root / "locks").c_str(), 1);
    // The fallback lock folder would be the machine's.
    if (const char* runtime = getenv("XDG_RUNTIME_DIR")) m_Runtime = runtime;
    unsetenv("XDG_RUNTIME_DIR");
  }
  ~CDoctorSystem() {
    unsetenv("ZARVO_UDEV_RULES_DIRS");
    unsetenv("ZARVO_LOCK_DIR");
    if (m_Runtime) setenv("XDG_RUNTIME_DIR", m_Runtime->c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(m_Root, ignored);
  }
  CDoctorSystem(const CDoctorSystem&) = delete;
  CDoctorSystem& operator=(const CDoctorSystem&) = delete;

  // The package's rule, where udev would read it.
  void InstallRule() { std::ofstream(m_Root / "rules" / kUdevRuleName) << UdevRuleText(); }
  // A KindE on port 1-4, its node a plain file the user may open.
  HidInterfaceInfo AttachKindE() {
    std::ofstream(m_Root / "hidraw7").put('\0');
    const ControllerRow& row = ControllerOf(DeviceKind::E);
    HidInterfaceInfo device{(m_Root / "hidraw7").string(), row.vendorId, row.productId, "1-4"};
    backend.interfaces.push_back(device);
    return device;
  }
  const std::filesystem::path& Root() const { return m_Root; }

  CVirtualClock clock;
  CFakeBackend backend{clock};

 private:
  std::filesystem::path m_Root;
  std::optional<std::string> m_Runtime;
};

}  // namespace zarvo::test
