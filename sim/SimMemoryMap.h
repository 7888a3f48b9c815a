#pragma once
// Where the simulated controllers keep things, as their own firmware lays out
// memory: the flash of each product line's standard loader, where that loader
// puts the application it is given, where it keeps the version word, and what
// it tells about itself (command 8). The tool works these addresses out from
// the product code a loader reports; this is the other side, written from the
// parts, so that a wrong address on either side shows in a test.
#include <cstdint>
#include <optional>

namespace zarvo {

// The product line a controller belongs to; it fixes the identities of its roles:
//   A: KindA, UFW loader KindU        B: KindB, loader KindC (entered by hand only)
//   D: loader KindD only               E: KindE, loader KindG    F: KindF, loader KindG
enum class SimFamily { A, B, D, E, F };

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

// What a family's loader reports as its product code (command 8); the UFW
// loader of family A has no command 8.
std::optional<std::uint32_t> SimFamilyProductCode(SimFamily family);

// The map of a standard loader that reports `productCode` (nullopt: one that
// has no command 8). Every family's loader runs on the same part; the product
// code says which layout the loader was built for, so a controller configured
// with another family's code takes that family's layout.
SimMemoryMap SimMemoryMapFor(std::optional<std::uint32_t> productCode);

}  // namespace zarvo
