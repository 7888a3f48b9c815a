#pragma once
// What the command line tells about an attached controller.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "hid/Identity.h"

namespace zarvo {
class CUpdateDlg;
}

namespace zarvo::cli {

struct ControllerReport {
  DeviceKind kind = DeviceKind::A;
  std::string path;
  std::string port;  // the USB port, empty when the system does not tell
  std::optional<std::string> version;         // the text the version query showed
  std::optional<std::uint32_t> deviceVersion;  // the number, when one was read
  bool busy = false;                           // another program holds it: it was not asked

  nlohmann::json ToJson() const;
  std::string ToText() const;
  std::string ToLine() const;
};

// The controller that the dialog's last discovery found, and its version.
ControllerReport DescribeController(CUpdateDlg& dlg, const std::string& versionText);

}  // namespace zarvo::cli
