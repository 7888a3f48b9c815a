#include "cli/ControllerReport.h"

#include <cstdio>

#include "app/UpdateDlg.h"
#include "cli/TextEscape.h"
#include "ui/Catalogue.h"

namespace zarvo::cli {
namespace {

std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// The mode for a person; JSON keeps ModeName's word.
std::string ModeShown(DeviceMode mode) {
  switch (mode) {
    case DeviceMode::Application: return Tr("application");
    case DeviceMode::Loader: return Tr("loader");
    case DeviceMode::UfwLoader: return Tr("UFW loader");
  }
  return std::string(ModeName(mode));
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
         ModeShown(row.mode) + "  " + Escaped(path) + "  " +
         (port.empty() ? std::string() : Tr("port {port}", {{"port", Escaped(port)}}) + "  ") +
         (busy ? Tr("(busy: another program is updating it)") : version ? Escaped(*version) : Tr("(no version)"));
}

std::string ControllerReport::ToText() const { return Labelled(Tr("controller:"), ToLine()); }

}  // namespace zarvo::cli
