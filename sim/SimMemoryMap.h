#pragma once
// Where the simulated controllers keep things, as their own firmware lays out
// memory: the flash of each product line's standard loader, where that loader
// puts the application it is given, where it keeps the version word, and what
// it tells about itself (command 8). The tool works these addresses out from
// the product code a loader reports; this is the other side, written from the
// parts, so that a wrong address on either side shows in a test.
#include <cstdint>
#include <optional>

#include "family/ControllerTable.h"

namespace zarvo {

// The product line a controller belongs to, named by its home identity: the
// one it shows in application mode, or its loader's where it has none. The
// line fixes how the controller behaves (A: a UFW loader; B: no switch
// request, its loader is entered by hand; D: a loader only); the controller
// table says which identity it shows in each role and what its loader reports.
enum class SimFamily {
  A = static_cast<int>(DeviceKind::A),
  B = static_cast<int>(DeviceKind::B),
  D = static_cast<int>(DeviceKind::D),
  E = static_cast<int>(DeviceKind::E),
  F = static_cast<int>(DeviceKind::F),
};
inline constexpr SimFamily kSimFamilies[] = {SimFamily::A, SimFamily::B, SimFamily::D, SimFamily::E, SimFamily::F};

constexpr const ControllerRow& HomeOf(SimFamily family) { return ControllerOf(static_cast<DeviceKind>(family)); }

// The identity a controller of this line shows in its application mode
// (inApplication) or in its loader.
constexpr DeviceKind SimFamilyKind(SimFamily family, bool inApplication) {
  const ControllerRow& home = HomeOf(family);
  return inApplication || home.mode != DeviceMode::Application ? home.kind : home.loaderComesBackAs.front();
}

struct SimMemoryMap {
  std::uint32_t flashBase = 0;
  std::uint32_t flashSize = 0;
  std::uint32_t pageSize = 0;
  // The first byte of the application: where payload byte 0 of an image goes.
  std::uint32_t writeBase = 0;
  // The 4-byte version word the loader reads at start-up: in a word of its own
  // outside the flash array, or inside the application's first page.
  std::uint32_t versionAddr = 0;
};

// What a family's loader reports as its product code (command 8): the code
// the table gives its usual loader; the UFW loader of family A has no command 8.
std::optional<std::uint32_t> SimFamilyProductCode(SimFamily family);

// The map of a standard loader that reports `productCode` (nullopt: one that
// has no command 8). Every family's loader runs on the same part; the product
// code says which layout the loader was built for, so a controller configured
// with another family's code takes that family's layout.
SimMemoryMap SimMemoryMapFor(std::optional<std::uint32_t> productCode);

}  // namespace zarvo
