#include "wire/Crc.h"

#include <array>

namespace zarvo {

std::uint16_t Crc16(ByteSpan bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool low = ((crc ^ b) & 1u) != 0;
      crc = static_cast<std::uint16_t>(crc >> 1);
      if (low) crc ^= 0xA001;
      b = static_cast<std::uint8_t>(b >> 1);
    }
  }
  return crc;
}

namespace {

// Slicing by 8: table k gives the CRC of a byte followed by k zero bytes, so
// eight bytes are folded in with eight independent lookups instead of a chain
// of eight dependent ones. Image files can be hundreds of megabytes, and the
// CRC is what inspecting them costs.
using Crc32Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Crc32Tables MakeCrc32Tables() {
  Crc32Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i)
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = t[0][t[k - 1][i] & 0xFFu] ^ (t[k - 1][i] >> 8);
  return t;
}

constexpr auto kCrc32 = MakeCrc32Tables();

// Little-endian whatever the host: the compiler makes this one load on x86.
inline std::uint32_t Load32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

void CCrc32::Update(ByteSpan bytes) {
  std::uint32_t c = m_State;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    const std::uint32_t lo = c ^ Load32(p);
    const std::uint32_t hi = Load32(p + 4);
    c = kCrc32[7][lo & 0xFFu] ^ kCrc32[6][(lo >> 8) & 0xFFu] ^ kCrc32[5][(lo >> 16) & 0xFFu] ^ kCrc32[4][lo >> 24] ^
        kCrc32[3][hi & 0xFFu] ^ kCrc32[2][(hi >> 8) & 0xFFu] ^ kCrc32[1][(hi >> 16) & 0xFFu] ^ kCrc32[0][hi >> 24];
  }
  for (; n > 0; --n, ++p) c = kCrc32[0][(c ^ *p) & 0xFFu] ^ (c >> 8);
  m_State = c;
}

std::uint32_t ComputeCrc32(ByteSpan bytes) {
  CCrc32 crc;
  crc.Update(bytes);
  return crc.Value();
}

}  // namespace zarvo
