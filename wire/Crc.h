#pragma once
// The two checksums of the system, pinned by their parameters:
//  - CRC-16/MODBUS (poly 0x8005 reflected = 0xA001, init 0xFFFF, no final XOR):
//    carried in command frames and used to verify the UFW loader's head.
//  - CRC-32 (reflected 0xEDB88320, init and final XOR 0xFFFFFFFF): shown for an
//    image file. CCrc32 streams, so a file of any size is covered block by block.
#include <cstdint>

#include "wire/ByteOrder.h"

namespace zarvo {

// A count of zero gives 0xFFFF, the initial value.
std::uint16_t Crc16(ByteSpan bytes);

class CCrc32 {
 public:
  void Update(ByteSpan bytes);
  std::uint32_t Value() const { return m_State ^ 0xFFFFFFFFu; }

 private:
  std::uint32_t m_State = 0xFFFFFFFFu;
};

std::uint32_t ComputeCrc32(ByteSpan bytes);

}  // namespace zarvo
