#pragma once
// The device addresses of a standard loader, chosen by the product code that
// the loader reports: where payload byte 0 goes and where the version word is.
#include <cstdint>
#include <optional>

namespace zarvo {

struct LoaderAddresses {
  std::uint32_t writeBase;
  std::uint32_t versionAddr;
};

// nullopt stands for a loader that did not answer.
LoaderAddresses AddressesForProductCode(std::optional<std::uint32_t> productCode);

}  // namespace zarvo
