#pragma once
// The 28-byte header at the start of every firmware image, then the payload.
//
//  offset  width  field
//   0      16     version       hundredths for loader images, a plain number for UFW images
//   2      16     beta          0 for a release; shown in hex, never sent to the device
//   4      32     eraseAddress  start of the chunked update's erase
//   8      32     fileContent   payload length in bytes
//  12      32     pid           product code the image is made for (0x4107: UFW image)
//  16      12     reserved
// All fields little-endian.
#include <array>
#include <cstdint>

#include "wire/ByteOrder.h"

namespace zarvo {

inline constexpr std::size_t kHeaderSize = 28;
inline constexpr std::uint32_t kUfwImagePid = 0x4107;

struct qv_firmware_header {
  std::uint16_t version = 0;
  std::uint16_t beta = 0;
  std::uint32_t eraseAddress = 0;
  std::uint32_t fileContent = 0;
  std::uint32_t pid = 0;
  std::array<std::uint8_t, 12> reserved{};

  bool IsUfwImage() const { return pid == kUfwImagePid; }
};

// Decodes exactly kHeaderSize bytes.
qv_firmware_header DecodeHeader(ByteSpan bytes);
std::array<std::uint8_t, kHeaderSize> EncodeHeader(const qv_firmware_header& header);

}  // namespace zarvo
