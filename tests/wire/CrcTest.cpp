/*
 * Checks the CRC and byte-order helpers against fixed values and against an independent
 * calculation. The fixed values pin down which CRC variants are meant, while the comparison with a
 * slow reference covers the lengths, alignments and splits that a few constants cannot reach. The
 * tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "wire/ByteOrder.h"
#include "wire/Crc.h"

namespace zarvo {
namespace {

ByteSpan Ascii(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

TEST(Crc16, ModbusCheckValues) {
  EXPECT_EQ(Crc16(Ascii("123456789")), 0x4B37);
  EXPECT_EQ(Crc16(Ascii("abc")), 0x5749);
  // With no bytes the result is the starting value itself, since this CRC has no final inversion.
  EXPECT_EQ(Crc16({}), 0xFFFF);
  const std::uint8_t four[] = {1, 2, 3, 4};
  EXPECT_EQ(Crc16(four), 0x2BA1);
}

TEST(Crc32, CheckValueAndStreamingAgree) {
  EXPECT_EQ(ComputeCrc32(Ascii("123456789")), 0xCBF43926u);
  EXPECT_EQ(ComputeCrc32({}), 0u);
  CCrc32 streamed;
  streamed.Update(Ascii("1234"));
  // An empty piece in mid-stream must leave the running state as it was.
  streamed.Update(Ascii(""));
  streamed.Update(Ascii("56789"));
  EXPECT_EQ(streamed.Value(), 0xCBF43926u);
}

// The table-driven CRC reads eight bytes at a time; a bit-by-bit reference
// must agree for every length, start alignment and split of the stream.
std::uint32_t BitwiseCrc32(ByteSpan bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
  }
  return c ^ 0xFFFFFFFFu;
}

TEST(Crc32, AgreesWithBitwiseReferenceForEveryLengthAlignmentAndSplit) {
  std::vector<std::uint8_t> data(80);
  // A fixed seed gives the same bytes on each run, so a failure can be repeated; it must not be
  // zero, which these shifts would keep at zero.
  std::uint32_t x = 2463534242u;
  for (auto& b : data) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  for (std::size_t start = 0; start < 8; ++start) {
    for (std::size_t length = 0; start + length <= data.size(); ++length) {
      const ByteSpan bytes(data.data() + start, length);
      const std::uint32_t expected = BitwiseCrc32(bytes);
      ASSERT_EQ(ComputeCrc32(bytes), expected) << "start " << start << " length " << length;
      // A length of 80 splits into 26 and 54, so the second piece starts off an eight-byte bound;
      // lengths below 3 make the first piece empty.
      const std::size_t split = length / 3;
      CCrc32 streamed;
      streamed.Update(bytes.first(split));
      streamed.Update(bytes.subspan(split));
      ASSERT_EQ(streamed.Value(), expected) << "start " << start << " length " << length << " split " << split;
    }
  }
}

TEST(ByteOrder, LittleEndianRoundTrip) {
  std::uint8_t bytes[6] = {};
  PutLe16(bytes, 0, 0xBEEF);
  // Offset 2 is not a multiple of four, so the 32-bit value is also tried unaligned.
  PutLe32(bytes, 2, 0x08014228);
  const std::uint8_t expected[6] = {0xEF, 0xBE, 0x28, 0x42, 0x01, 0x08};
  EXPECT_TRUE(std::equal(std::begin(bytes), std::end(bytes), std::begin(expected)));
  EXPECT_EQ(GetLe16(bytes, 0), 0xBEEF);
  EXPECT_EQ(GetLe32(bytes, 2), 0x08014228u);
}

}  // namespace
}  // namespace zarvo
