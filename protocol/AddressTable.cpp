/*
 * Picks a loader's write base and version address by product code; an unlisted code and no answer
 * share the default pair.
 */
#include "protocol/AddressTable.h"

namespace zarvo {

LoaderAddresses AddressesForProductCode(std::optional<std::uint32_t> productCode) {
  if (productCode) {
    switch (*productCode) {
      case 0x4108: return {0x08003400, 0x08003434};
      case 0x4102:
      case 0x4103:
      case 0x4104:
      case 0x4105: return {0x08014000, 0x01017040};
      default: break;
    }
  }
  return {0x08014000, 0x08014034};
}

}  // namespace zarvo
