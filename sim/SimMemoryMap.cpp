#include "sim/SimMemoryMap.h"

namespace zarvo {

namespace {

// The part every family's loader runs on: 512 KiB of flash in 2 KiB pages.
constexpr std::uint32_t kFlashBase = 0x08000000;
constexpr std::uint32_t kFlashSize = 0x80000;
constexpr std::uint32_t kPageSize = 0x800;

// Loaders keep the version word either in a word of their own outside the
// flash array, which erasing the application leaves alone, or in the
// application's own header, this far in, where it goes with the first page.
constexpr std::uint32_t kVersionWordOfItsOwn = 0x01017040;
constexpr std::uint32_t kVersionWordInApplication = 0x34;

enum class VersionHome { OwnWord, InApplication };

struct Placement {
  std::uint32_t applicationStart;  // offset of the application in flash
  VersionHome versionHome;
};

// The loaders of the current product lines leave the first 80 KiB to
// themselves and keep the version word apart.
constexpr Placement kCurrentLoader{0x14000, VersionHome::OwnWord};
// A loader built small, for a part that shares its flash with more data.
constexpr Placement kSmallLoader{0x3400, VersionHome::InApplication};
// The first loaders, and any whose product code this model does not know.
constexpr Placement kEarlyLoader{0x14000, VersionHome::InApplication};

Placement PlacementOf(std::optional<std::uint32_t> productCode) {
  if (!productCode) return kEarlyLoader;
  switch (*productCode) {
    case 0x4102:  // family B
    case 0x4103:  // family D
    case 0x4104:  // family E
    case 0x4105:  // family F
      return kCurrentLoader;
    case 0x4108: return kSmallLoader;
    default: return kEarlyLoader;
  }
}

}  // namespace

std::optional<std::uint32_t> SimFamilyProductCode(SimFamily family) {
  const ControllerRow& home = HomeOf(family);
  if (home.mode == DeviceMode::Application) return home.usualLoaderCode;
  if (home.reportsCodes.empty()) return std::nullopt;
  return home.reportsCodes.front();
}

SimMemoryMap SimMemoryMapFor(std::optional<std::uint32_t> productCode) {
  const Placement placement = PlacementOf(productCode);
  SimMemoryMap map;
  map.flashBase = kFlashBase;
  map.flashSize = kFlashSize;
  map.pageSize = kPageSize;
  map.writeBase = kFlashBase + placement.applicationStart;
  map.versionAddr = placement.versionHome == VersionHome::OwnWord ? kVersionWordOfItsOwn
                                                                  : map.writeBase + kVersionWordInApplication;
  return map;
}

}  // namespace zarvo
