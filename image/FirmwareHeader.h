#pragma once
// The 28-byte header at the start of every firmware image, then the payload.
// All fields little-endian.
#include <array>
#include <cstdint>
#include <span>

#include "family/ControllerTable.h"
#include "wire/ByteOrder.h"
#include "wire/Field.h"

namespace zarvo {

struct qv_firmware_header {
  struct Layout {
    // Hundredths for loader images, a plain number for UFW images.
    using version = LeField<0, 2>;
    // 0 for a release; shown in hex, never sent to the device.
    using beta = LeField<2, 2>;
    using eraseAddress = LeField<4, 4>;  // start of the chunked update's erase
    using fileContent = LeField<8, 4>;   // payload length in bytes
    using pid = LeField<12, 4>;          // product code the image is made for (kUfwImagePid: UFW image)
    using reserved = BytesField<16, 12>;
    static constexpr std::size_t kSize = 28;
  };

  std::uint16_t version = 0;
  std::uint16_t beta = 0;
  std::uint32_t eraseAddress = 0;
  std::uint32_t fileContent = 0;
  std::uint32_t pid = 0;
  std::array<std::uint8_t, Layout::reserved::kWidth> reserved{};

  bool IsUfwImage() const { return pid == kUfwImagePid; }
};

namespace header_layout_checks {
using H = qv_firmware_header::Layout;
static_assert(Tiles<H::kSize, H::version, H::beta, H::eraseAddress, H::fileContent, H::pid, H::reserved>);
}  // namespace header_layout_checks

inline constexpr std::size_t kHeaderSize = qv_firmware_header::Layout::kSize;

qv_firmware_header DecodeHeader(std::span<const std::uint8_t, kHeaderSize> bytes);
std::array<std::uint8_t, kHeaderSize> EncodeHeader(const qv_firmware_header& header);

}  // namespace zarvo
