#include "cli/ControllerReport.h"

#include <cstdio>

#include "app/UpdateDlg.h"
#include "cli/TextEscape.h"

namespace zarvo::cli {
namespace {

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

}  // namespace

ControllerReport DescribeController(CUpdateDlg& dlg, const std::string& versionText) {
  ControllerReport report;
  report.kind = dlg.State().DeviceKind.Current().value_or(DeviceKind::A);
  report.path = dlg.Channel().DevicePath();
  report.port = dlg.Channel().DeviceInfo().port;
  report.busy = dlg.State().controllerBusy;
  if (!versionText.empty() && !report.busy) report.version = versionText;
  if (dlg.State().deviceVersion != kNoVersion) report.deviceVersion = dlg.State().deviceVersion;
  return report;
}

nlohmann::json ControllerReport::ToJson() const {
  const ControllerRow& row = ControllerOf(kind);
  return {{"kind", std::string(row.name)},
          {"vendorId", row.vendorId},
          {"productId", row.productId},
          {"mode", std::string(ModeName(row.mode))},
          {"path", path},
          {"port", port},
          {"version", version ? nlohmann::json(*version) : nlohmann::json()},
          {"deviceVersion", deviceVersion ? nlohmann::json(*deviceVersion) : nlohmann::json()},
          {"busy", busy}};
}

std::string ControllerReport::ToLine() const {
  const ControllerRow& row = ControllerOf(kind);
  return std::string(row.name) + "  " + Hex4(row.vendorId) + ":" + Hex4(row.productId) + "  " +
         std::string(ModeName(row.mode)) + "  " + Escaped(path) + "  " +
         (port.empty() ? std::string() : "port " + Escaped(port) + "  ") + (busy ? "(busy: another program is updating it)" : Escaped(version.value_or("(no version)")));
}

std::string ControllerReport::ToText() const { return "controller:    " + ToLine() + '\n'; }

}  // namespace zarvo::cli
