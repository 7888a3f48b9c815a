/*
 * Pins the bytes of the requests CProtocol sends and the rules that decide which reports count as
 * a request or an answer. The fixture joins a virtual clock, a fake backend, CHid and CProtocol; a
 * test calls an operation, then inspects the reports kept in backend.state->writes in sending
 * order. Indices into that list follow the order of the calls, so adding or moving a call shifts
 * them. The tests without the fixture call BuildFrame, IsAnswerTo and AddressesForProductCode
 * directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

#include "family/ControllerTable.h"
#include "protocol/CommandFrame.h"
#include "protocol/Protocol.h"
#include "protocol/VendorReports.h"
#include "support/FakeHid.h"

namespace zarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The check every layout's size static_assert relies on: it must refuse a
// gap, an overlap and a layout that stops short of its size.
static_assert(Tiles<4, LeField<0, 2>, LeField<2, 2>>);
static_assert(!Tiles<4, LeField<0, 2>, LeField<1, 2>>, "overlap");
static_assert(!Tiles<4, LeField<0, 1>, LeField<2, 2>>, "gap");
// The two fields cover bytes 0 to 3, which leaves byte 4 of a 5-byte layout to nobody.
static_assert(!Tiles<5, LeField<0, 2>, LeField<2, 2>>, "short of the size");

class FrameTest : public ::testing::Test {
 protected:
  // Chooses the interface by hand, without discovery, and opens it so that a test can write at
  // once.
  FrameTest() : backend(clock), hid(backend, kinds), protocol(hid, clock) {
    backend.interfaces = {{"fake:0", 0x7A03, 0x4102}};
    hid.UseInterface(backend.interfaces[0]);
    hid.OpenDevice();
  }
  // at() throws when fewer writes were made, so a missing report fails the test instead of reading
  // out of bounds.
  const Bytes& Written(std::size_t i) { return backend.state->writes.at(i); }

  // Members are built in this order: backend needs the clock, hid needs backend and kinds, and
  // protocol needs hid and the clock.
  CVirtualClock clock;
  test::CFakeBackend backend;
  DeviceKindFlags kinds;
  CHid hid;
  CProtocol protocol;
};

TEST_F(FrameTest, ReadInfoRequestGoldenBytes) {
  std::uint8_t info[4];
  // No answer is scripted, so the result is left unchecked; only the first frame written matters
  // here.
  protocol.ReadInfo(info, 4);
  // Report ID, then 05 08 00 00 00 04 00 00 00 04 00 00 00 00 00 00 00.
  const Bytes expected = {0x00, 0x05, 0x08, 0, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(Written(0).size(), 65u);
  EXPECT_EQ(Bytes(Written(0).begin(), Written(0).begin() + 18), expected);
}

TEST_F(FrameTest, WriteMemoryFrameGoldenBytes) {
  const std::uint8_t payload[4] = {1, 2, 3, 4};
  protocol.WriteMemory(payload, 0x08014000, 4, 100, CProtocol::WriteCommand::Image);
  // The chunk length 4 is at byte 6, its CRC at 8, the whole size 100 (0x64) at 10, the address at
  // 14 with its low byte first, and the payload at 18.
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

  // The poll hands over only its six bytes: after a frame whose payload
  // reaches past them, the rest of the poll's report is that frame's.
  const std::uint8_t range[12] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
  // The payload starts at report byte 18, so these 12 bytes fill 18 to 29, well past the poll's
  // own bytes 1 to 6.
  protocol.SendCommand(cmd::kUfwChecksum, 0x01020304, 12, range, 12);
  protocol.VersionPoll();
  // Both references are taken after the last write, so the list cannot grow and invalidate them.
  const Bytes& frame = Written(2);
  const Bytes& poll = Written(3);
  ASSERT_EQ(poll.size(), 65u);
  EXPECT_EQ(Bytes(poll.begin() + 7, poll.end()), Bytes(frame.begin() + 7, frame.end()));
  EXPECT_EQ(poll[18], 0x11) << "the frame's first payload byte";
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

// What the tool sends, the controller's side reads back as the same request;
// a report with any fixed byte changed is not that request.
TEST_F(FrameTest, VendorRequestsReadBackOnTheControllerSide) {
  protocol.PadVersionRequest();
  protocol.UfwSwitchRequest();
  protocol.AppVersionRequest();
  protocol.LoaderSwitchRequest();
  protocol.VersionPoll();
  ASSERT_EQ(backend.state->writes.size(), 5u);
  EXPECT_EQ(DecodePadRequest(Written(0)), std::optional<std::uint8_t>(0x21));
  EXPECT_EQ(DecodePadRequest(Written(1)), std::optional<std::uint8_t>(0x50));
  for (const auto& [index, request, argument] : {std::tuple{2, 0x21, 0x01}, std::tuple{3, 0x51, 0x00}}) {
    const auto fields = DecodeAppRequest(Written(index));
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(fields) << index;
    EXPECT_EQ(fields->request, request);
    EXPECT_EQ(fields->argument, argument);
  }
  EXPECT_TRUE(IsVersionPoll(Written(4)));

  // Nothing else passes for them: another report ID, a changed fixed byte, another length.
  EXPECT_FALSE(DecodeAppRequest(Written(0)));
  EXPECT_FALSE(DecodePadRequest(Written(2)));
  EXPECT_FALSE(IsVersionPoll(Written(2)));
  // Bytes 0 to 3 are fixed and byte 4 is the request code that gets decoded, so the loop stops
  // before it. Flipping a bit always yields a different value.
  for (std::size_t at = 0; at < 4; ++at) {
    Bytes pad = Written(0);
    pad[at] ^= 0x40;
    EXPECT_FALSE(DecodePadRequest(pad)) << "pad request, byte " << at;
  }
  for (std::size_t at = 0; at < 3; ++at) {
    Bytes app = Written(2);
    app[at] ^= 0x40;
    EXPECT_FALSE(DecodeAppRequest(app)) << "0x81 request, byte " << at;
  }
  for (std::size_t at = 0; at < 7; ++at) {
    Bytes poll = Written(4);
    poll[at] ^= 0x40;
    EXPECT_FALSE(IsVersionPoll(poll)) << "poll, byte " << at;
  }
  Bytes shortPad = Written(0);
  shortPad.pop_back();
  EXPECT_FALSE(DecodePadRequest(shortPad));
}

TEST(Frame, LengthCapCrcFlagAndCarriedPayload) {
  const auto read60 = BuildFrame(5, 0x01017040, 60, nullptr, 60);
  EXPECT_EQ(read60.length, 46);
  EXPECT_EQ(read60.size, 60u);
  EXPECT_EQ(read60.carried, 0u);
  // The CRC over no bytes is 0xFFFF, while a frame built without the flag holds 0 in that field.
  EXPECT_EQ(BuildFrame(4, 0, 0, nullptr, 0, {.withCrc = true}).crc, 0xFFFF);
  EXPECT_EQ(BuildFrame(4, 0, 0, nullptr, 0).crc, 0);
  std::uint8_t big[60] = {};
  // The payload begins at frame byte 17, so index 46 would land on byte 63, the last one of the
  // frame.
  big[46] = 0x77;
  const auto capped = BuildFrame(3, 0, 60, big, 60, {.withCrc = true});
  EXPECT_EQ(capped.carried, 46u);
  EXPECT_EQ(capped.Encode()[63], 0);  // the 47th byte is never carried
}

struct AnswerCase {
  const char* name;
  Bytes head;
  bool accepted;
};

// An answer starts with 00 05, then a 16-bit status that must be zero and a 16-bit echo of the
// command, both low byte first. Every refused row breaks at least one of these rules.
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
  // A missing code and an unknown one such as 0x1234 both yield the first address set, whose
  // version word lies 0x34 past the write base. The codes 0x4102 and 0x4105 keep that base but
  // move the version word out of it.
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
