#include "image/FirmwareHeader.h"

#include <algorithm>
#include <cassert>

namespace zarvo {

qv_firmware_header DecodeHeader(ByteSpan bytes) {
  assert(bytes.size() >= kHeaderSize);
  qv_firmware_header h;
  h.version = GetLe16(bytes, 0);
  h.beta = GetLe16(bytes, 2);
  h.eraseAddress = GetLe32(bytes, 4);
  h.fileContent = GetLe32(bytes, 8);
  h.pid = GetLe32(bytes, 12);
  std::copy_n(bytes.begin() + 16, h.reserved.size(), h.reserved.begin());
  return h;
}

std::array<std::uint8_t, kHeaderSize> EncodeHeader(const qv_firmware_header& header) {
  std::array<std::uint8_t, kHeaderSize> out{};
  PutLe16(out, 0, header.version);
  PutLe16(out, 2, header.beta);
  PutLe32(out, 4, header.eraseAddress);
  PutLe32(out, 8, header.fileContent);
  PutLe32(out, 12, header.pid);
  std::copy(header.reserved.begin(), header.reserved.end(), out.begin() + 16);
  return out;
}

}  // namespace zarvo
