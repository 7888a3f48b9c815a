#pragma once
// What loader commands carry in their payloads, and the version word a
// standard loader keeps in its memory. All numbers little-endian.
#include <cstdint>

#include "wire/Field.h"

namespace zarvo {

// Answer of command 8 (ReadInfo). The tool reads only the product code; the
// flash bounds are there for whoever reads further.
struct LoaderInfo {
  using productCode = LeField<0, 4>;
  using flashBase = LeField<4, 4>;
  using flashSize = LeField<8, 4>;
  static constexpr std::size_t kSize = 12;
};

// Answer of command 193 (the UFW loader's layout).
struct UfwLayout {
  using dataOffset = LeField<0, 4>;  // leading image bytes the loader does not take
  using areaSize = LeField<4, 4>;    // not used by the tool
  using notUsed = BytesField<8, 4>;
  using blockSize = LeField<12, 4>;  // erase block
  static constexpr std::size_t kSize = 16;
};

// Request of command 195: the CRC-16 of a range of the UFW loader's area.
struct UfwChecksumRequest {
  using offset = LeField<0, 4>;
  using length = LeField<4, 4>;
  using zero = FixedField<8, 4, 0>;
  static constexpr std::size_t kSize = 12;
};

struct UfwChecksumAnswer {
  using crc = LeField<0, 2>;
  static constexpr std::size_t kSize = 2;
};

// The 4-byte word at a standard loader's versionAddr, read with command 5 and
// written with command 2.
struct LoaderVersionWord {
  using version = LeField<0, 2>;
  using beta = LeField<2, 2>;  // 0: none
  static constexpr std::size_t kSize = 4;
  // Both halves as one number, as the tool keeps it (beta in the high half).
  using whole = LeField<0, kSize>;
};

namespace payload_layout_checks {
static_assert(Tiles<LoaderInfo::kSize, LoaderInfo::productCode, LoaderInfo::flashBase, LoaderInfo::flashSize>);
static_assert(Tiles<UfwLayout::kSize, UfwLayout::dataOffset, UfwLayout::areaSize, UfwLayout::notUsed,
                    UfwLayout::blockSize>);
static_assert(Tiles<UfwChecksumRequest::kSize, UfwChecksumRequest::offset, UfwChecksumRequest::length,
                    UfwChecksumRequest::zero>);
static_assert(Tiles<UfwChecksumAnswer::kSize, UfwChecksumAnswer::crc>);
static_assert(Tiles<LoaderVersionWord::kSize, LoaderVersionWord::version, LoaderVersionWord::beta>);
static_assert(Tiles<LoaderVersionWord::kSize, LoaderVersionWord::whole>);
}  // namespace payload_layout_checks

}  // namespace zarvo
