#include "image/FirmwareHeader.h"

#include <algorithm>

namespace zarvo {

namespace {
using H = qv_firmware_header::Layout;
}  // namespace

qv_firmware_header DecodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes) {
  qv_firmware_header h;
  h.version = H::version::Get(bytes);
  h.beta = H::beta::Get(bytes);
  h.eraseAddress = H::eraseAddress::Get(bytes);
  h.fileContent = H::fileContent::Get(bytes);
  h.pid = H::pid::Get(bytes);
  const ByteSpan reserved = H::reserved::View(bytes);
  std::copy(reserved.begin(), reserved.end(), h.reserved.begin());
  return h;
}

std::array<std::uint8_t, kHeaderSize> EncodeHeader(const qv_firmware_header& header) {
  std::array<std::uint8_t, kHeaderSize> out{};
  H::version::Put(out, header.version);
  H::beta::Put(out, header.beta);
  H::eraseAddress::Put(out, header.eraseAddress);
  H::fileContent::Put(out, header.fileContent);
  H::pid::Put(out, header.pid);
  std::copy(header.reserved.begin(), header.reserved.end(), H::reserved::View(MutableByteSpan(out)).begin());
  return out;
}

}  // namespace zarvo
