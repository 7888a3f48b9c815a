#include <gtest/gtest.h>

#include <vector>

#include "protocol/AddressTable.h"
#include "protocol/CommandFrame.h"
#include "protocol/Protocol.h"
#include "support/FakeHid.h"

namespace zarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

class FrameTest : public ::testing::Test {
 protected:
  FrameTest() : backend(clock), hid(backend, kinds), protocol(hid, clock) {
    backend.interfaces = {{"fake:0", 0x7A03, 0x4102}};
    hid.UseInterface(backend.interfaces[0]);
    hid.OpenDevice();
  }
  const Bytes& Written(std::size_t i) { return backend.state->writes.at(i); }

  VirtualClock clock;
  test::FakeBackend backend;
  DeviceKindFlags kinds;
  CHid hid;
  CProtocol protocol;
};

TEST_F(FrameTest, ReadInfoRequestGoldenBytes) {
  std::uint8_t info[4];
  protocol.ReadInfo(info, 4);
  // Report ID, then 05 08 00 00 00 04 00 00 00 04 00 00 00 00 00 00 00.
  const Bytes expected = {0x00, 0x05, 0x08, 0, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(Written(0).size(), 65u);
  EXPECT_EQ(Bytes(Written(0).begin(), Written(0).begin() + 18), expected);
}

TEST_F(FrameTest, WriteMemoryFrameGoldenBytes) {
  const std::uint8_t payload[4] = {1, 2, 3, 4};
  protocol.WriteMemory(payload, 0x08014000, 4, 100, true);
  Bytes expected = {0x00, 0x05, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0xA1, 0x2B, 0x64,
                    0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0x08, 0x01, 0x02, 0x03, 0x04};
  expected.resize(65, 0x00);  // the rest of a whole frame is zero
  EXPECT_EQ(Written(0), expected);
}

TEST_F(FrameTest, VersionPollAfterAWriteHid81KeepsStaleBytes) {
  protocol.AppVersionRequest();
  protocol.VersionPoll();
  ASSERT_EQ(Written(0).size(), 64u);
  EXPECT_EQ(Bytes(Written(0).begin(), Written(0).begin() + 6), (Bytes{0x81, 0x05, 0x00, 0x21, 0x01, 0x00}));
  ASSERT_EQ(Written(1).size(), 65u);
  EXPECT_EQ(Bytes(Written(1).begin(), Written(1).begin() + 7), (Bytes{0x00, 0x05, 0x00, 0x1D, 0x01, 0x00, 0x00}));
  // Byte 7 onward: what the 0x81 report left in the shared buffer (zeros here).
  EXPECT_EQ(Written(1)[7], 0x00);
}

TEST_F(FrameTest, VendorReportsLengthsAndBytes) {
  protocol.PadVersionRequest();
  protocol.UfwSwitchRequest();
  protocol.LoaderSwitchRequest();
  ASSERT_EQ(backend.state->writes.size(), 3u);
  EXPECT_EQ(Written(0).size(), 64u);
  EXPECT_EQ(Bytes(Written(0).begin(), Written(0).begin() + 5), (Bytes{0x01, 0x66, 0xAA, 0x00, 0x21}));
  EXPECT_EQ(Written(1)[4], 0x50);
  EXPECT_EQ(Written(2).size(), 64u);
  EXPECT_EQ(Bytes(Written(2).begin(), Written(2).begin() + 5), (Bytes{0x81, 0x05, 0x00, 0x51, 0x00}));
}

TEST(Frame, LengthCapCrcFlagAndCarriedPayload) {
  const auto read60 = BuildFrame(5, 0x01017040, 60, nullptr, 60, false);
  EXPECT_EQ(read60.length, 46);
  EXPECT_EQ(read60.size, 60u);
  EXPECT_EQ(read60.carried, 0u);
  EXPECT_EQ(BuildFrame(4, 0, 0, nullptr, 0, true).crc, 0xFFFF);
  EXPECT_EQ(BuildFrame(4, 0, 0, nullptr, 0, false).crc, 0);
  std::uint8_t big[60] = {};
  big[46] = 0x77;
  const auto capped = BuildFrame(3, 0, 60, big, 60, true);
  EXPECT_EQ(capped.carried, 46u);
  EXPECT_EQ(capped.Encode()[63], 0);  // the 47th byte is never carried
}

struct AnswerCase {
  const char* name;
  Bytes head;
  bool accepted;
};

TEST(Frame, AcceptanceTest) {
  const AnswerCase cases[] = {
      {"answer", {0x00, 0x05, 0x00, 0x00, 0x04, 0x00}, true},
      {"non-zero status", {0x00, 0x05, 0x01, 0x00, 0x04, 0x00}, false},
      {"status high byte", {0x00, 0x05, 0x00, 0x80, 0x04, 0x00}, false},
      {"other echo", {0x00, 0x05, 0x00, 0x00, 0x03, 0x00}, false},
      {"echo high byte", {0x00, 0x05, 0x00, 0x00, 0x04, 0x01}, false},
      {"no leading zero", {0x05, 0x04, 0x00, 0x00, 0x00, 0x00}, false},
      {"wrong marker", {0x00, 0x06, 0x00, 0x00, 0x04, 0x00}, false},
      {"vendor report", {0x66, 0xA5, 0x41, 0x07, 0x00, 0x02}, false},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 64> report{};
    std::copy(c.head.begin(), c.head.end(), report.begin());
    EXPECT_EQ(IsAnswerTo(report, 4), c.accepted) << c.name;
  }
}

TEST(AddressTable, ProductCodeSelectsAddresses) {
  struct Row {
    std::optional<std::uint32_t> code;
    std::uint32_t writeBase, versionAddr;
  };
  const Row rows[] = {{std::nullopt, 0x08014000, 0x08014034}, {0x1234, 0x08014000, 0x08014034},
                      {0x4102, 0x08014000, 0x01017040},     {0x4105, 0x08014000, 0x01017040},
                      {0x4108, 0x08003400, 0x08003434},     {0x4107, 0x08014000, 0x08014034}};
  for (const auto& r : rows) {
    const auto a = AddressesForProductCode(r.code);
    EXPECT_EQ(a.writeBase, r.writeBase);
    EXPECT_EQ(a.versionAddr, r.versionAddr);
  }
}

}  // namespace
}  // namespace zarvo
