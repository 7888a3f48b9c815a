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

constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    table[i] = c;
  }
  return table;
}

constexpr auto kCrc32Table = MakeCrc32Table();

}  // namespace

void Crc32::Update(ByteSpan bytes) {
  std::uint32_t c = m_State;
  for (std::uint8_t b : bytes) c = kCrc32Table[(c ^ b) & 0xFFu] ^ (c >> 8);
  m_State = c;
}

std::uint32_t ComputeCrc32(ByteSpan bytes) {
  Crc32 crc;
  crc.Update(bytes);
  return crc.Value();
}

}  // namespace zarvo
