#include <gtest/gtest.h>

#include <string_view>

#include "wire/ByteOrder.h"
#include "wire/Crc.h"

namespace zarvo {
namespace {

ByteSpan Ascii(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

TEST(Crc16, ModbusCheckValues) {
  EXPECT_EQ(Crc16(Ascii("123456789")), 0x4B37);
  EXPECT_EQ(Crc16(Ascii("abc")), 0x5749);
  EXPECT_EQ(Crc16({}), 0xFFFF);
  const std::uint8_t four[] = {1, 2, 3, 4};
  EXPECT_EQ(Crc16(four), 0x2BA1);
}

TEST(Crc32, CheckValueAndStreamingAgree) {
  EXPECT_EQ(ComputeCrc32(Ascii("123456789")), 0xCBF43926u);
  EXPECT_EQ(ComputeCrc32({}), 0u);
  Crc32 streamed;
  streamed.Update(Ascii("1234"));
  streamed.Update(Ascii(""));
  streamed.Update(Ascii("56789"));
  EXPECT_EQ(streamed.Value(), 0xCBF43926u);
}

TEST(ByteOrder, LittleEndianRoundTrip) {
  std::uint8_t bytes[6] = {};
  PutLe16(bytes, 0, 0xBEEF);
  PutLe32(bytes, 2, 0x08014228);
  const std::uint8_t expected[6] = {0xEF, 0xBE, 0x28, 0x42, 0x01, 0x08};
  EXPECT_TRUE(std::equal(std::begin(bytes), std::end(bytes), std::begin(expected)));
  EXPECT_EQ(GetLe16(bytes, 0), 0xBEEF);
  EXPECT_EQ(GetLe32(bytes, 2), 0x08014228u);
}

}  // namespace
}  // namespace zarvo
