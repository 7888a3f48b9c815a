#pragma once
// A flash region as a loader sees it: erased bytes read 0xFF, programming can
// only clear bits, so a byte takes a new value only while it is erased. One
// model serves the standard loader's flash (at its device address) and the UFW
// loader's area (at offset 0).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "wire/ByteOrder.h"

namespace zarvo {

class CSimFlash {
 public:
  static constexpr std::uint8_t kErased = 0xFF;

  CSimFlash(std::uint32_t base, std::uint32_t size) : m_Base(base), m_Bytes(size, kErased) {}

  std::uint32_t Base() const { return m_Base; }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(m_Bytes.size()); }
  const std::vector<std::uint8_t>& Bytes() const { return m_Bytes; }

  // Written so that no sum can wrap: address + count may lie beyond 4 GiB.
  bool Contains(std::uint32_t address, std::uint64_t count) const {
    return address >= m_Base && count <= m_Bytes.size() && address - m_Base <= m_Bytes.size() - count;
  }

  std::uint8_t At(std::uint32_t address) const { return m_Bytes[address - m_Base]; }

  ByteSpan View(std::uint32_t address, std::size_t count) const {
    return ByteSpan(m_Bytes.data() + (address - m_Base), count);
  }

  // Every byte erased, or (when allowed) already holding the value to be
  // written: programming such a byte changes no bit.
  bool CanProgram(std::uint32_t address, ByteSpan data, bool allowSameValue) const {
    for (std::size_t i = 0; i < data.size(); ++i) {
      const std::uint8_t now = m_Bytes[address - m_Base + i];
      if (now != kErased && !(allowSameValue && now == data[i])) return false;
    }
    return true;
  }

  void Program(std::uint32_t address, ByteSpan data) {
    std::copy(data.begin(), data.end(), m_Bytes.begin() + (address - m_Base));
  }

  void Erase(std::uint32_t address, std::size_t count) {
    std::fill_n(m_Bytes.begin() + (address - m_Base), count, kErased);
  }

 private:
  std::uint32_t m_Base;
  std::vector<std::uint8_t> m_Bytes;
};

}  // namespace zarvo
