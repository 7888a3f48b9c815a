#pragma once
// The controller family in one table. Per USB identity: its IDs, its mode, how
// its version is asked, what "Update" does with it (how it reaches its loader,
// and which identities that loader may come back as), the product codes its
// loader may report with the addresses that go with each, and the images that
// fit. Discovery, the version query, the pre-flight check, the dispatch of an
// update or an arrival, the simulated controller, `list` and the page read it;
// the udev rule, the metainfo's modalias lines and the manuals' tables are
// made from it (tools/FamilyFiles.cpp), and a test holds the copies in the
// tree to what it gives.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zarvo {

// One per row, in the table's order.
enum class DeviceKind { A, B, C, D, E, F, G, U };
enum class DeviceMode { Application, Loader, UfwLoader };

// How the controller's version is read.
enum class VersionRead {
  PadRequest,   // PadVersionRequest, answer 0x66 0xA5
  AppRequest,   // AppVersionRequest, first report
  LoaderQuery,  // ReadInfo and ReadMemory (the standard loader)
  None,         // the UFW loader is not asked
};

// What "Update" does.
enum class UpdateAction {
  UfwSwitch,                     // asks into the UFW loader; its arrival runs the block update
  LoaderSwitch,                  // asks into the standard loader; its arrival runs the chunked update
  HandEntry,                     // the user enters the loader by hand (text 14)
  ChunkedUpdate,                 // the chunked update, with the product code of the version query
  ChunkedUpdateWithProductCode,  // the chunked update, reading the product code itself
  BlockUpdate,                   // the block update into the UFW loader
};

enum class ImageKind { Ufw, Loader };

// What makes an arrival of this identity continue a run by itself.
enum class ArrivalContinues {
  Never,
  AfterAppQuery,   // autoUpdateOnLoader is set (the controller was last seen in application mode)
  AfterUfwSwitch,  // ufwSwitchRequested is set
};

// Where a standard loader writes payload byte 0 and keeps the version word.
struct LoaderAddresses {
  std::uint32_t writeBase;
  std::uint32_t versionAddr;

  constexpr bool operator==(const LoaderAddresses&) const = default;
};

// The loaders of the current product lines leave the first 80 KiB to
// themselves and keep the version word in a word of their own, outside the
// flash array.
inline constexpr LoaderAddresses kCurrentLoaderAddresses{0x08014000, 0x01017040};
// A loader built small keeps the version word in the application's header.
inline constexpr LoaderAddresses kSmallLoaderAddresses{0x08003400, 0x08003434};
// The first loaders, one that tells no product code, or one with a code this
// table does not know.
inline constexpr LoaderAddresses kEarlyLoaderAddresses{0x08014000, 0x08014034};

// The product codes a standard loader may report (command 8), each with its
// addresses.
struct ProductCodeRow {
  std::uint32_t code;
  LoaderAddresses addresses;
};

// The other product code a standard loader may report, whatever it came from.
inline constexpr std::uint32_t kOtherLoaderProductCode = 0x4108;

inline constexpr std::array<ProductCodeRow, 5> kProductCodeTable{{
    {0x4102, kCurrentLoaderAddresses},
    {0x4103, kCurrentLoaderAddresses},
    {0x4104, kCurrentLoaderAddresses},
    {0x4105, kCurrentLoaderAddresses},
    {kOtherLoaderProductCode, kSmallLoaderAddresses},
}};

struct ControllerRow {
  DeviceKind kind;
  std::string_view name;  // "KindA" ...
  std::uint16_t vendorId;
  std::uint16_t productId;
  DeviceMode mode;
  VersionRead versionRead;
  UpdateAction action;
  ImageKind imageKind;
  // In application mode: the identities its loader may come back as, the
  // usual one first.
  std::span<const DeviceKind> loaderComesBackAs;
  // In application mode: the product code that its loader usually reports
  // after the switch. Only usually: some report another (a KindE's loader may
  // report 0x4105, or come back as a KindC), so an image for another code is
  // asked about, not refused; the loader's own code decides after the switch.
  std::optional<std::uint32_t> usualLoaderCode;
  // In a standard loader: the product codes it may report, its own first.
  std::span<const std::uint32_t> reportsCodes;
  ArrivalContinues arrival;
  // The product code assumed for a loader of this identity that continues a
  // run: a KindC that comes back after a KindB is that controller's loader.
  std::optional<std::uint32_t> assumedProductCodeOnArrival;

  // The controller leaves the bus and comes back in a loader before the update.
  constexpr bool SwitchesFirst() const {
    return action == UpdateAction::UfwSwitch || action == UpdateAction::LoaderSwitch ||
           action == UpdateAction::HandEntry;
  }
};

namespace controller_lists {
inline constexpr DeviceKind kBackAsU[] = {DeviceKind::U};
inline constexpr DeviceKind kBackAsC[] = {DeviceKind::C};
inline constexpr DeviceKind kBackAsGOrC[] = {DeviceKind::G, DeviceKind::C};
inline constexpr std::uint32_t kCodesOfC[] = {0x4102, kOtherLoaderProductCode};
inline constexpr std::uint32_t kCodesOfD[] = {0x4103, kOtherLoaderProductCode};
inline constexpr std::uint32_t kCodesOfG[] = {0x4104, 0x4105, kOtherLoaderProductCode};
}  // namespace controller_lists

inline constexpr std::array<ControllerRow, 8> kControllerTable{{
    {DeviceKind::A, "KindA", 0x7A01, 0x4101, DeviceMode::Application, VersionRead::PadRequest,
     UpdateAction::UfwSwitch, ImageKind::Ufw, controller_lists::kBackAsU, std::nullopt, {},
     ArrivalContinues::Never, std::nullopt},
    {DeviceKind::B, "KindB", 0x7A02, 0x4102, DeviceMode::Application, VersionRead::AppRequest,
     UpdateAction::HandEntry, ImageKind::Loader, controller_lists::kBackAsC, 0x4102, {},
     ArrivalContinues::Never, std::nullopt},
    {DeviceKind::C, "KindC", 0x7A03, 0x4102, DeviceMode::Loader, VersionRead::LoaderQuery,
     UpdateAction::ChunkedUpdate, ImageKind::Loader, {}, std::nullopt, controller_lists::kCodesOfC,
     ArrivalContinues::AfterAppQuery, 0x4102},
    {DeviceKind::D, "KindD", 0x7A03, 0x4103, DeviceMode::Loader, VersionRead::LoaderQuery,
     UpdateAction::ChunkedUpdate, ImageKind::Loader, {}, std::nullopt, controller_lists::kCodesOfD,
     ArrivalContinues::Never, std::nullopt},
    {DeviceKind::E, "KindE", 0x7A04, 0x4104, DeviceMode::Application, VersionRead::AppRequest,
     UpdateAction::LoaderSwitch, ImageKind::Loader, controller_lists::kBackAsGOrC, 0x4104, {},
     ArrivalContinues::Never, std::nullopt},
    {DeviceKind::F, "KindF", 0x7A04, 0x4105, DeviceMode::Application, VersionRead::AppRequest,
     UpdateAction::LoaderSwitch, ImageKind::Loader, controller_lists::kBackAsGOrC, 0x4105, {},
     ArrivalContinues::Never, std::nullopt},
    {DeviceKind::G, "KindG", 0x7A04, 0x4106, DeviceMode::Loader, VersionRead::LoaderQuery,
     UpdateAction::ChunkedUpdateWithProductCode, ImageKind::Loader, {}, std::nullopt, controller_lists::kCodesOfG,
     ArrivalContinues::AfterAppQuery, std::nullopt},
    {DeviceKind::U, "KindU", 0x7A05, 0x4107, DeviceMode::UfwLoader, VersionRead::None, UpdateAction::BlockUpdate,
     ImageKind::Ufw, {}, std::nullopt, {}, ArrivalContinues::AfterUfwSwitch, std::nullopt},
}};

constexpr const ControllerRow& ControllerOf(DeviceKind kind) {
  return kControllerTable[static_cast<std::size_t>(kind)];
}

// The UFW loader's product ID is the product code that marks a UFW image.
inline constexpr std::uint32_t kUfwImagePid = ControllerOf(DeviceKind::U).productId;

// The addresses of a standard loader by the product code it reported;
// nullopt stands for a loader that did not answer.
constexpr LoaderAddresses AddressesForProductCode(std::optional<std::uint32_t> productCode) {
  if (productCode)
    for (const ProductCodeRow& row : kProductCodeTable)
      if (row.code == *productCode) return row.addresses;
  return kEarlyLoaderAddresses;
}

// Both IDs must be equal; rows that share one ID do not match each other.
constexpr std::optional<DeviceKind> MatchIdentity(std::uint16_t vendorId, std::uint16_t productId) {
  for (const ControllerRow& row : kControllerTable)
    if (row.vendorId == vendorId && row.productId == productId) return row.kind;
  return std::nullopt;
}

// "7A03:4102": a USB identity as people read it.
std::string UsbIdText(std::uint16_t vendorId, std::uint16_t productId);

// Accepts "KindC" and "C" (any case).
std::optional<DeviceKind> ParseDeviceKind(std::string_view text);
std::string_view ModeName(DeviceMode mode);
// "KindA ... KindG, KindU": the names as the help texts list them.
std::string KindNamesText();

// The product code of the images that fit this identity's loader best: the
// code its loader usually reports, or reports itself; kUfwImagePid for the
// UFW loader's images.
std::uint32_t FittingProductCode(const ControllerRow& row);
// The bundled sample image (samples/) that fits this identity: "ufw.dat",
// "loader-4104.dat".
std::string FittingSampleName(const ControllerRow& row);

}  // namespace zarvo
