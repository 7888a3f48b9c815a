#pragma once
// Fields of a fixed wire layout. A layout is a struct of field types, each
// naming its offset and width once; encoders and decoders read and write
// through them, so no other code spells a field's position.
//
//   struct Example {
//     using marker = FixedField<0, 1, 0x05>;
//     using command = LeField<1, 2>;
//     using rest = BytesField<3, 61>;
//     static constexpr std::size_t kSize = 64;
//   };
//   static_assert(Tiles<Example::kSize, Example::marker, Example::command, Example::rest>);
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "wire/ByteOrder.h"

namespace zarvo {

namespace field_detail {
template <std::size_t Width>
using UintOf = std::conditional_t<Width == 1, std::uint8_t, std::conditional_t<Width == 2, std::uint16_t, std::uint32_t>>;
}  // namespace field_detail

// An unsigned little-endian number of 1, 2 or 4 bytes.
template <std::size_t Offset, std::size_t Width>
struct LeField {
  static_assert(Width == 1 || Width == 2 || Width == 4, "a number field is 1, 2 or 4 bytes wide");
  using Value = field_detail::UintOf<Width>;
  static constexpr std::size_t kOffset = Offset;
  static constexpr std::size_t kWidth = Width;
  static constexpr std::size_t kEnd = Offset + Width;

  static Value Get(ByteSpan bytes) {
    if constexpr (Width == 1) return bytes[Offset];
    else if constexpr (Width == 2) return GetLe16(bytes, Offset);
    else return GetLe32(bytes, Offset);
  }
  static void Put(MutableByteSpan bytes, Value value) {
    if constexpr (Width == 1) bytes[Offset] = value;
    else if constexpr (Width == 2) PutLe16(bytes, Offset, value);
    else PutLe32(bytes, Offset, value);
  }
};

// A 16-bit number with its high byte first.
template <std::size_t Offset>
struct Be16Field {
  using Value = std::uint16_t;
  static constexpr std::size_t kOffset = Offset;
  static constexpr std::size_t kWidth = 2;
  static constexpr std::size_t kEnd = Offset + 2;

  static Value Get(ByteSpan bytes) { return static_cast<Value>((bytes[Offset] << 8) | bytes[Offset + 1]); }
  static void Put(MutableByteSpan bytes, Value value) {
    bytes[Offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[Offset + 1] = static_cast<std::uint8_t>(value);
  }
};

// A field that always holds one value: a marker, a report ID, a zero that
// must be zero. Base is LeField or Be16Field.
template <typename Base, typename Base::Value FixedValue>
struct Fixed : Base {
  static constexpr typename Base::Value kValue = FixedValue;
  static bool Holds(ByteSpan bytes) { return Base::Get(bytes) == kValue; }
  static void Put(MutableByteSpan bytes) { Base::Put(bytes, kValue); }
};

template <std::size_t Offset, std::size_t Width, std::uint32_t Value>
using FixedField = Fixed<LeField<Offset, Width>, static_cast<field_detail::UintOf<Width>>(Value)>;

// A run of bytes taken as they are.
template <std::size_t Offset, std::size_t Width>
struct BytesField {
  static constexpr std::size_t kOffset = Offset;
  static constexpr std::size_t kWidth = Width;
  static constexpr std::size_t kEnd = Offset + Width;

  static ByteSpan View(ByteSpan bytes) { return bytes.subspan(Offset, Width); }
  static MutableByteSpan View(MutableByteSpan bytes) { return bytes.subspan(Offset, Width); }
};

// For the static_assert of a layout: the fields, in order, cover its bytes
// from 0 to Size with no gap and no overlap. A mistyped offset or width fails
// the build.
template <std::size_t Size, typename... Fields>
inline constexpr bool Tiles = [] {
  std::size_t next = 0;
  bool adjacent = true;
  ((adjacent = adjacent && Fields::kOffset == next, next = Fields::kEnd), ...);
  return adjacent && next == Size;
}();

}  // namespace zarvo
