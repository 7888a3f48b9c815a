#include "hid/hidapi/ReportDescriptor.h"

namespace zarvo {

namespace {
constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr std::uint8_t kReportIdPrefix = 0x84;  // tag 8, type global, size bits cleared
}  // namespace

bool UsesNumberedReports(ByteSpan descriptor) {
  // Walk item by item, so that a data byte that happens to equal 0x85 is not
  // taken for a Report ID item.
  std::size_t i = 0;
  while (i < descriptor.size()) {
    const std::uint8_t prefix = descriptor[i];
    if (prefix == kLongItemPrefix) {
      if (i + 1 >= descriptor.size()) break;
      i += 3u + descriptor[i + 1];  // prefix, data size, long tag, data
      continue;
    }
    if ((prefix & 0xFC) == kReportIdPrefix) return true;
    const std::size_t size = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
    i += 1 + size;
  }
  return false;
}

}  // namespace zarvo
