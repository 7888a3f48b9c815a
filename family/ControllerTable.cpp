#include "family/ControllerTable.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zarvo {
namespace {

constexpr bool HasProductCodeRow(std::uint32_t code) {
  return std::any_of(kProductCodeTable.begin(), kProductCodeTable.end(),
                     [code](const ProductCodeRow& row) { return row.code == code; });
}

constexpr bool Contains(std::span<const std::uint32_t> codes, std::uint32_t code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// What "Update" leads to: the mode the controller is in when the payload goes.
constexpr DeviceMode ModeOfUpdate(UpdateAction action) {
  switch (action) {
    case UpdateAction::UfwSwitch:
    case UpdateAction::BlockUpdate: return DeviceMode::UfwLoader;
    default: return DeviceMode::Loader;
  }
}

// Whether an application-mode row's loader may come back as this identity.
constexpr bool ComesBackFromASwitch(DeviceKind kind) {
  for (const ControllerRow& row : kControllerTable)
    if (std::find(row.loaderComesBackAs.begin(), row.loaderComesBackAs.end(), kind) != row.loaderComesBackAs.end())
      return true;
  return false;
}

constexpr bool RowIsSound(const ControllerRow& row, std::size_t index) {
  if (static_cast<std::size_t>(row.kind) != index) return false;  // the enum is the row's index
  // The name ends in the enum's letter, which ParseDeviceKind reads.
  if (row.name.size() != 5 || row.name.substr(0, 4) != "Kind" || row.name[4] != "ABCDEFGU"[index]) return false;
  const bool application = row.mode == DeviceMode::Application;
  // Every application-mode identity reaches a loader, and only those do.
  if (application != !row.loaderComesBackAs.empty() || application != row.SwitchesFirst()) return false;
  for (const DeviceKind back : row.loaderComesBackAs)
    if (ControllerOf(back).mode != ModeOfUpdate(row.action)) return false;
  if (!application && row.mode != ModeOfUpdate(row.action)) return false;
  // Only a standard loader is asked with the loader query and reports a code;
  // the UFW loader alone is not asked; the application answers a vendor request.
  if ((row.versionRead == VersionRead::LoaderQuery) != (row.mode == DeviceMode::Loader)) return false;
  if ((row.versionRead == VersionRead::None) != (row.mode == DeviceMode::UfwLoader)) return false;
  if ((row.mode == DeviceMode::Loader) == row.reportsCodes.empty()) return false;
  for (const std::uint32_t code : row.reportsCodes)
    if (!HasProductCodeRow(code)) return false;
  // The usual code is one that the usual loader may report; the controllers
  // that switch into a standard loader have it for their product ID.
  if (row.usualLoaderCode.has_value() != (application && ModeOfUpdate(row.action) == DeviceMode::Loader)) return false;
  if (row.usualLoaderCode && !Contains(ControllerOf(row.loaderComesBackAs.front()).reportsCodes, *row.usualLoaderCode))
    return false;
  if (row.usualLoaderCode && *row.usualLoaderCode != row.productId) return false;
  // A UFW loader takes UFW images, a standard loader loader images.
  if ((row.imageKind == ImageKind::Ufw) != (ModeOfUpdate(row.action) == DeviceMode::UfwLoader)) return false;
  // A loader continues a run by itself exactly when a switch may bring it: the
  // UFW loader after the UFW switch, a standard loader after a version query
  // of the application. Only such a loader assumes a product code on arrival.
  if ((row.arrival != ArrivalContinues::Never) != ComesBackFromASwitch(row.kind)) return false;
  if (row.arrival == ArrivalContinues::AfterUfwSwitch && row.mode != DeviceMode::UfwLoader) return false;
  if (row.arrival == ArrivalContinues::AfterAppQuery && row.mode != DeviceMode::Loader) return false;
  if (row.assumedProductCodeOnArrival &&
      (row.arrival == ArrivalContinues::Never || !Contains(row.reportsCodes, *row.assumedProductCodeOnArrival)))
    return false;
  return true;
}

constexpr bool TableIsSound() {
  for (std::size_t i = 0; i < kControllerTable.size(); ++i) {
    if (!RowIsSound(kControllerTable[i], i)) return false;
    for (std::size_t j = 0; j < i; ++j) {
      const ControllerRow& a = kControllerTable[i];
      const ControllerRow& b = kControllerTable[j];
      if (a.name == b.name || (a.vendorId == b.vendorId && a.productId == b.productId)) return false;
    }
  }
  for (std::size_t i = 0; i < kProductCodeTable.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (kProductCodeTable[i].code == kProductCodeTable[j].code) return false;
  // A UFW image's code is no standard loader's.
  return !HasProductCodeRow(kUfwImagePid);
}

static_assert(TableIsSound(), "the controller table contradicts itself: see RowIsSound");

}  // namespace

std::optional<DeviceKind> ParseDeviceKind(std::string_view text) {
  if (text.size() == 5 && (text.substr(0, 4) == "Kind" || text.substr(0, 4) == "kind")) text.remove_prefix(4);
  if (text.size() != 1) return std::nullopt;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  for (const auto& row : kControllerTable)
    if (row.name.back() == letter) return row.kind;
  return std::nullopt;
}

std::string_view ModeName(DeviceMode mode) {
  switch (mode) {
    case DeviceMode::Application: return "application";
    case DeviceMode::Loader: return "loader";
    case DeviceMode::UfwLoader: return "UFW loader";
  }
  return "";
}

std::string KindNamesText() {
  // The letters run from A on, and the UFW loader's comes last, apart.
  const std::size_t last = kControllerTable.size() - 1;
  return std::string(kControllerTable.front().name) + " ... " + std::string(kControllerTable[last - 1].name) + ", " +
         std::string(kControllerTable[last].name);
}

std::uint32_t FittingProductCode(const ControllerRow& row) {
  if (row.imageKind == ImageKind::Ufw) return kUfwImagePid;
  if (row.usualLoaderCode) return *row.usualLoaderCode;
  return row.reportsCodes.front();
}

std::string FittingSampleName(const ControllerRow& row) {
  if (row.imageKind == ImageKind::Ufw) return "ufw.dat";
  char name[32];
  std::snprintf(name, sizeof name, "loader-%04x.dat", static_cast<unsigned>(FittingProductCode(row)));
  return name;
}

std::string UsbIdText(std::uint16_t vendorId, std::uint16_t productId) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", static_cast<unsigned>(vendorId), static_cast<unsigned>(productId));
  return text;
}

}  // namespace zarvo
