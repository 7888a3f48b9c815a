// The simulated controller and bus, driven through the real channel (CHid) and
// the real protocol operations (CProtocol) on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

#include "family/ControllerTable.h"
#include "hid/Hid.h"
#include "protocol/Protocol.h"
#include "sim/SimBus.h"
#include "support/BoundedWait.h"
#include "wire/Crc.h"

namespace zarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The image chunks these tests write.
constexpr auto kImageWrite = CProtocol::WriteCommand::Image;

// Fills the buffer from a linear congruential generator whose unsigned arithmetic wraps modulo
// 2^32. The same size and variant give the same bytes on every run, so a failure can be
// reproduced, and different variants start from different states.
Bytes Pattern(std::size_t size, std::uint32_t variant) {
  Bytes bytes(size);
  std::uint32_t state = variant * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    // Takes bits 16 to 23 of the state, because the lowest bits of such a generator repeat with
    // short periods.
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

// Copies the viewed bytes, so the result can be compared with a Bytes value and does not change
// when the memory is written later.
Bytes Slice(const CSimFlash& memory, std::uint32_t address, std::size_t count) {
  const ByteSpan view = memory.View(address, count);
  return Bytes(view.begin(), view.end());
}

std::uint16_t IdOf(DeviceKind kind, bool vendor) {
  return vendor ? ControllerOf(kind).vendorId : ControllerOf(kind).productId;
}

// Every table row has a name; failures show it rather than the row's bytes.
template <typename Row>
concept NamedRow = requires(const Row& row) { row.name; };

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as the row types. The concept keeps it away from types that have no name member.
template <NamedRow Row>
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// Shared ground for the tests below: plug a controller into the simulated bus, connect through
// CHid, run CProtocol operations, then inspect the controller itself. No real time passes for the
// waits; the virtual clock moves instead.
class SimTest : public ::testing::Test {
 protected:
  // Nothing is plugged in or opened here, because tests need to set up the controller, and
  // sometimes the report buffer, before the channel opens.
  SimTest() : hid(bus, kinds), protocol(hid, clock) {}

  // The first controller plugged in has index 0, the one Sim() returns by default.
  std::size_t Plug(const SimControllerConfig& config) { return bus.AddController(config); }

  // Discovery and open, as the tool does before each stretch of traffic. The
  // first presence check also creates the channel's notification source.
  void Connect() {
    // Presence comes first, since OpenDevice opens what discovery has found. An ASSERT in a helper
    // ends only the helper; the test goes on with the failure recorded.
    ASSERT_EQ(hid.IsDevicePresent(), 1);
    ASSERT_EQ(hid.OpenDevice(), 1);
  }

  // Returns at the first event instead of waiting out the time: Events(5000) brings a removal
  // alone even though the arrival follows 500 ms later. Call Connect first, because the
  // notification source does not exist before it.
  std::vector<DeviceEvent> Events(std::uint32_t timeoutMs) { return hid.Notifications()->TakeEvents(timeoutMs); }

  // A 0x81 write made before the channel opens reaches no controller, but its
  // 64 bytes stay in the shared report buffer: the next WriteHid sends them
  // after its own.
  void LeaveInReportBuffer(std::uint8_t value) {
    const Bytes bytes(64, value);
    // An open channel would send the bytes to the controller, so this has to run before Connect.
    ASSERT_FALSE(hid.IsOpen());
    ASSERT_EQ(hid.WriteHid81(bytes.data(), 64), 0);
  }

  // Reads the raw answer left in the protocol's response buffer, so it describes the latest report
  // only and must be called before another operation reads.
  std::uint16_t AnswerStatus() const { return command_response::status::Get(protocol.responseBuffer); }
  std::uint16_t AnswerEcho() const { return command_response::command::Get(protocol.responseBuffer); }

  // Sends data in pieces of at most kMaxPayload bytes and stops at the first one that fails. Each
  // frame carries its own address and length, but the size field always holds the total. For 1000
  // bytes that makes 21 chunks of 46 and a last one of 34; empty data sends nothing.
  void WriteChunks(const Bytes& data, std::uint32_t base) {
    for (std::size_t done = 0; done < data.size(); done += kMaxPayload) {
      const std::size_t n = std::min(kMaxPayload, data.size() - done);
      ASSERT_TRUE(protocol
                      .WriteMemory(data.data() + done, base + static_cast<std::uint32_t>(done), n,
                                   static_cast<std::uint32_t>(data.size()), kImageWrite)
                      .Ok())
          << "chunk at " << done << "\n"
          << bus.Controller(0).DescribeLog();
    }
  }

  CSimController& Sim(std::size_t index = 0) { return bus.Controller(index); }

  CVirtualClock clock;
  // The clock is declared above the bus because the bus takes it on construction; hid and protocol
  // follow for the same reason.
  CSimBus bus{clock};
  DeviceKindFlags kinds;
  CHid hid;
  CProtocol protocol;
};

// ---------------------------------------------------------------------------
// Standard loader: what a write may and may not do.

struct WriteCase {
  // Also becomes the test's name suffix, so it must be unique in its suite and consist of letters,
  // digits and underscores.
  const char* name;
  std::uint16_t command;
  std::uint32_t address;
  std::size_t length;
  bool withCrc;
  bool staleTail;  // sent through the shared buffer with other bytes after the payload
  // The status the loader must answer with; anything but Ok also means that the memory must stay
  // as it was.
  SimStatus status;
};

class StandardLoaderWrite : public SimTest, public ::testing::WithParamInterface<WriteCase> {};

// A KindC loader (product code 0x4102): earlier firmware at 0x08014000..0x08015000,
// erased flash after it, its version word in a slot of its own at 0x01017040.
TEST_P(StandardLoaderWrite, LandsOnlyWhenEveryRuleHolds) {
  const WriteCase& row = GetParam();
  Plug(SimControllerConfig::ForKind(DeviceKind::C));
  // Only possible between plugging in and connecting, because the helper requires a closed
  // channel.
  if (row.staleTail) LeaveInReportBuffer(0xAB);
  Connect();
  const Bytes data = Pattern(row.length, 7);
  // Taken before the command, so that a refused write can be shown to have left the range alone.
  const auto before = Sim().ReadMemory(row.address, row.length);

  // With wholeFrame off, the bytes behind the payload are not cleared, so the 0xAB left in the
  // buffer travels along with the frame.
  protocol.SendCommand(row.command, row.address, static_cast<std::uint32_t>(row.length), data.data(), row.length,
                       {.withCrc = row.withCrc, .wholeFrame = !row.staleTail});
  const CommandOutcome outcome = protocol.ReadResponse(row.command);

  ASSERT_NE(outcome.exchange, Exchange::NoAnswer) << "every readable frame is answered";
  // Checks the raw answer as well as the outcome, so an error in how ReadResponse sorts answers
  // cannot hide a wrong status.
  EXPECT_EQ(AnswerStatus(), static_cast<std::uint16_t>(row.status));
  EXPECT_EQ(AnswerEcho(), row.command);
  const auto after = Sim().ReadMemory(row.address, row.length);
  if (row.status == SimStatus::Ok) {
    EXPECT_EQ(outcome.exchange, Exchange::Answered);
    EXPECT_EQ(after, data);
  } else {
    EXPECT_EQ(outcome.exchange, Exchange::Refused);
    EXPECT_EQ(outcome.status, static_cast<std::uint16_t>(row.status));
    EXPECT_EQ(after, before) << "a refused write changes nothing";
  }
}

// The refusals differ by cause. 0x08014000 still holds earlier firmware, so programming it fails
// whether command 2 or 3 asks. A write of 46 bytes at 0x0807FFF0 would run on to 0x0808001D. The
// slot at 0x01017040 takes command 2 without an erase, but never command 3.
INSTANTIATE_TEST_SUITE_P(
    Rules, StandardLoaderWrite,
    ::testing::Values(WriteCase{"IntoErasedFlash", 3, 0x08020000, 46, true, false, SimStatus::Ok},
                      WriteCase{"StaleBytesAfterThePayloadAreIgnored", 3, 0x08020000, 4, true, true, SimStatus::Ok},
                      WriteCase{"WithoutItsCrc", 3, 0x08020000, 46, false, false, SimStatus::BadCrc},
                      WriteCase{"IntoUnerasedFlash", 3, 0x08014000, 46, true, false, SimStatus::NotErased},
                      WriteCase{"AcrossTheEndOfFlash", 3, 0x0807FFF0, 46, true, false, SimStatus::BadAddress},
                      WriteCase{"DataWriteOutsideTheSlotObeysFlash", 2, 0x08014000, 4, true, false,
                                SimStatus::NotErased},
                      WriteCase{"VersionSlotIsAlwaysWritable", 2, 0x01017040, 4, true, false, SimStatus::Ok},
                      WriteCase{"ImageWriteNeverTakesTheSlot", 3, 0x01017040, 4, true, false,
                                SimStatus::BadAddress}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// A whole chunked update, on each standard loader.

struct LoaderCase {
  // Names the row; the loader field is the identity before the update and comesBackAs the one
  // expected after it.
  const char* name;
  SimControllerConfig config;
  DeviceKind loader;
  DeviceKind comesBackAs;
};

// Takes the configuration by value, so the caller's copy keeps its own code.
SimControllerConfig WithProductCode(SimControllerConfig config, std::uint32_t code) {
  config.productCode = code;
  return config;
}

// Sets family and role directly, since KindG alone does not tell the family: the
// ForKind(DeviceKind::G) row below comes back as KindE, this loader as KindF.
SimControllerConfig FamilyF(SimRole role) {
  SimControllerConfig config;
  config.family = SimFamily::F;
  config.role = role;
  return config;
}

class ChunkedUpdate : public SimTest, public ::testing::WithParamInterface<LoaderCase> {};

// Runs the order a real update follows: read the product code, derive the addresses from it,
// erase, write the chunks, write the version word, finish. The controller must then leave the bus
// and return under the expected identity.
TEST_P(ChunkedUpdate, LandsTheImageAndComesBackWithTheNewVersion) {
  const LoaderCase& row = GetParam();
  Plug(row.config);
  Connect();
  ASSERT_EQ(kinds.Current(), row.loader);
  // Kept as a copy, because the path is compared after the controller has come back.
  const std::string loaderPath = hid.DevicePath();

  std::uint8_t info[4] = {};
  ASSERT_TRUE(protocol.ReadInfo(info, 4).Ok());
  // The first four info bytes are the product code, low byte first, and both target addresses
  // follow from it.
  const LoaderAddresses at = AddressesForProductCode(GetLe32(info, 0));
  const Bytes image = Pattern(1000, 1);  // 22 chunks, the last one short
  const std::uint32_t versionWord = 0x00120102;  // v2.58, beta 0x12

  ASSERT_TRUE(protocol.EraseRange(at.writeBase, static_cast<std::uint32_t>(image.size())).Ok());
  WriteChunks(image, at.writeBase);
  ASSERT_TRUE(protocol.WriteVersionWord(versionWord, at.versionAddr).Ok());
  ASSERT_TRUE(protocol.FinishUpdate().Ok());

  EXPECT_EQ(Slice(Sim().Flash(), at.writeBase, image.size()), image);
  EXPECT_EQ(Sim().VersionWord(), versionWord);
  // 1000 bytes at 46 per frame make 22 frames, so this count also shows that no chunk was sent
  // twice.
  EXPECT_EQ(Sim().CountReceived(cmd::kWriteImage), 22u);

  // It leaves right after its answer and comes back after re-enumeration.
  EXPECT_EQ(Events(5000), std::vector<DeviceEvent>{DeviceEvent::Removal});
  const Millis left = clock.Now();
  EXPECT_EQ(Events(5000), std::vector<DeviceEvent>{DeviceEvent::Arrival});
  // Measured from the removal event, so the time the update itself took does not matter.
  EXPECT_EQ(clock.Now() - left, 500u);
  // The handle opened before the switch stays dead even though a controller is present again; only
  // a new Connect replaces it.
  EXPECT_TRUE(hid.DeviceGone());

  const auto present = bus.Enumerate();
  ASSERT_EQ(present.size(), 1u);
  // Re-enumeration gives a new path, so a path remembered from before the switch must not be
  // reused.
  EXPECT_NE(present[0].path, loaderPath);
  EXPECT_EQ(present[0].vendorId, IdOf(row.comesBackAs, true));
  EXPECT_EQ(present[0].productId, IdOf(row.comesBackAs, false));

  Connect();
  ASSERT_EQ(kinds.Current(), row.comesBackAs);
  // KindD returns as KindD and still answers memory reads, so the version word is read from its
  // address. The other kinds are asked with the version request.
  if (row.comesBackAs == DeviceKind::D) {
    std::uint8_t word[4] = {};
    ASSERT_TRUE(protocol.ReadMemory(word, 4, at.versionAddr).Ok());
    EXPECT_EQ(GetLe32(word, 0), versionWord);
  } else {
    ASSERT_EQ(protocol.AppVersionRequest(), 1);
    std::uint8_t answer[64] = {};
    ASSERT_EQ(hid.ReadHid(answer, 64), kReadOk);
    // The answer splits the word 0x00120102: its low half 0x0102 is at bytes 1 and 2, and the beta
    // number 0x12 is at byte 3.
    EXPECT_EQ(GetLe16(ByteSpan(answer), 1), 0x0102);
    EXPECT_EQ(answer[3], 0x12);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Loaders, ChunkedUpdate,
    ::testing::Values(
        LoaderCase{"KindC", SimControllerConfig::ForKind(DeviceKind::C), DeviceKind::C, DeviceKind::B},
        LoaderCase{"KindD", SimControllerConfig::ForKind(DeviceKind::D), DeviceKind::D, DeviceKind::D},
        LoaderCase{"KindGOfFamilyF", FamilyF(SimRole::Loader), DeviceKind::G, DeviceKind::F},
        // 0x4108 puts payload at 0x08003400 and the version word in flash at 0x08003434.
        LoaderCase{"KindGWithProductCode4108", WithProductCode(SimControllerConfig::ForKind(DeviceKind::G), 0x4108),
                   DeviceKind::G, DeviceKind::E}),
    [](const auto& row) { return std::string(row.param.name); });

// The controller's map is its own; the tool works the same addresses out from
// the product code its loader reports. They must agree on every code, the
// unknown ones (where the tool falls back to its first address set) included.
TEST(SimMemoryMap, AgreesWithTheToolsAddressTableOnEveryProductCode) {
  // These lie outside the 16-bit range of the loop below. 0x00014102 and 0x41020000 contain a
  // known code in one half, so a lookup that dropped the other half would be caught.
  std::vector<std::uint32_t> codes = {0x00014102, 0x41020000, 0x80004108, 0xFFFFFFFF};
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) codes.push_back(code);
  for (const std::uint32_t code : codes) {
    const SimMemoryMap device = SimMemoryMapFor(code);
    const LoaderAddresses tool = AddressesForProductCode(code);
    // Fatal, so a disagreement stops at the first code, shown in hex, instead of repeating for
    // thousands of them.
    ASSERT_EQ(device.writeBase, tool.writeBase) << std::hex << code;
    ASSERT_EQ(device.versionAddr, tool.versionAddr) << std::hex << code;
  }
  for (const SimFamily family : {SimFamily::B, SimFamily::D, SimFamily::E, SimFamily::F}) {
    SimControllerConfig config;
    config.family = family;
    const CSimController controller(config);
    // Needed because a missing code also yields an address set, the first one, and the comparisons
    // below could then pass without a code.
    ASSERT_TRUE(controller.ProductCode());
    EXPECT_EQ(controller.Addresses().writeBase, AddressesForProductCode(controller.ProductCode()).writeBase);
    EXPECT_EQ(controller.Addresses().versionAddr, AddressesForProductCode(controller.ProductCode()).versionAddr);
  }
}

// The version word is at 0x08003434, outside the 16 bytes asked for, which end at 0x0800340F. It
// is lost anyway, because the erase takes the page from 0x08003000 to 0x080037FF.
TEST_F(SimTest, EraseTakesTheVersionWordInFlashAlongWithItsPage) {
  Plug(WithProductCode(SimControllerConfig::ForKind(DeviceKind::G), 0x4108));
  Connect();
  ASSERT_EQ(Sim().VersionWord(), 100u);
  ASSERT_TRUE(protocol.EraseRange(0x08003400, 16).Ok());
  EXPECT_EQ(Sim().VersionWord(), 0xFFFFFFFFu);
  EXPECT_EQ(Sim().ReadMemory(0x08003000, 0x800), Bytes(0x800, 0xFF)) << "the whole page, not just 16 bytes";
}

// ---------------------------------------------------------------------------
// Reports a device cannot read get no answer; shapes no descriptor allows are
// refused by the bus.

struct RefusedCase {
  const char* name;
  DeviceKind kind;
  // The whole report, with the report ID as its first byte.
  Bytes report;
};

// Pads head with zeros up to size. The head must not be longer than size, since the copy does not
// check.
Bytes Report(std::size_t size, std::initializer_list<std::uint8_t> head) {
  Bytes bytes(size);
  std::copy(head.begin(), head.end(), bytes.begin());
  return bytes;
}

class UnreadableReport : public SimTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(UnreadableReport, IsLoggedAndNotAnswered) {
  const RefusedCase& row = GetParam();
  Plug(SimControllerConfig::ForKind(row.kind));
  Connect();
  // The channel takes the ID apart from the data, hence the pointer one byte in and the length one
  // less: 65 becomes 64. The write itself succeeds, as the shape is valid; it is the controller
  // that drops the content.
  ASSERT_EQ(hid.WriteHidWithId(row.report.data() + 1, row.report[0], static_cast<std::uint8_t>(row.report.size() - 1)),
            1);
  std::uint8_t answer[64];
  EXPECT_EQ(hid.ReadHid(answer, 64), kReadTimeout);
  // Gives a wrongly accepted switch request time to take effect before presence is checked below.
  bus.RunFor(2000);
  // Fatal, because back() on an empty log is undefined.
  ASSERT_FALSE(Sim().Log().empty());
  EXPECT_EQ(Sim().Log().back().kind, SimLogKind::Rejected) << Sim().DescribeLog();
  EXPECT_TRUE(bus.IsPresent(0)) << "nothing made it switch";
}

// Each report is close to a valid one: marker 0x06 in place of 0x05, a fifth byte of 0x00 where
// the version request has 0x01, the unknown pad request 0x22, or a correct request sent to a kind
// that does not take it.
INSTANTIATE_TEST_SUITE_P(
    Devices, UnreadableReport,
    ::testing::Values(RefusedCase{"FrameWithoutMarker", DeviceKind::C, Report(65, {0x00, 0x06, 0x08})},
                      RefusedCase{"AppRequestToALoader", DeviceKind::G, Report(64, {0x81, 0x05, 0x00, 0x21, 0x01})},
                      RefusedCase{"PadRequestToKindE", DeviceKind::E, Report(64, {0x01, 0x66, 0xAA, 0x00, 0x21})},
                      RefusedCase{"VersionRequestWithTheSwitchFifthByte", DeviceKind::E,
                                  Report(64, {0x81, 0x05, 0x00, 0x21, 0x00})},
                      RefusedCase{"SwitchRequestToKindB", DeviceKind::B, Report(64, {0x81, 0x05, 0x00, 0x51, 0x00})},
                      RefusedCase{"UnknownPadRequest", DeviceKind::A, Report(64, {0x01, 0x66, 0xAA, 0x00, 0x22})}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SimTest, BusRefusesReportShapesNoDescriptorAllows) {
  Plug(SimControllerConfig::ForKind(DeviceKind::C));
  // Opens a handle on the bus directly, so the report reaches it exactly as written, without CHid
  // choosing the length.
  auto device = bus.Open(bus.PathOf(0));
  ASSERT_TRUE(device);
  // ID 0x00 belongs with 65 bytes, while 0x01 and 0x81 belong with 64. Each of these has the wrong
  // length or an unknown ID, and the last has no ID at all.
  for (const Bytes& report : {Report(64, {0x00}), Report(65, {0x01}), Report(65, {0x81}), Report(64, {0x02}), Bytes{}})
    EXPECT_FALSE(device->Write(report)) << "report ID " << (report.empty() ? -1 : report[0]) << ", " << report.size();
  // A proper frame still goes through afterwards, so the refusals did not harm the handle.
  EXPECT_TRUE(device->Write(Report(65, {0x00, 0x05, 0x08})));
  EXPECT_FALSE(device->IsGone());
}

// ---------------------------------------------------------------------------
// Switching roles: the controller leaves and comes back as its loader.

struct SwitchCase {
  // The row gives the kind that is plugged in and the loader kind it must return as.
  const char* name;
  DeviceKind from;
  DeviceKind to;
};

class RoleSwitch : public SimTest, public ::testing::WithParamInterface<SwitchCase> {};

// Each kind is sent to its loader in its own way, but what follows is checked alike: removal, a
// dead handle, then arrival under a new path and identity.
TEST_P(RoleSwitch, LeavesAndComesBackInTheLoaderIdentity) {
  const SwitchCase& row = GetParam();
  Plug(SimControllerConfig::ForKind(row.from));
  Connect();
  const std::string appPath = hid.DevicePath();
  std::uint8_t answer[64] = {};
  switch (row.from) {
    case DeviceKind::A:
      ASSERT_EQ(protocol.UfwSwitchRequest(), 1);
      ASSERT_EQ(hid.ReadHid(answer, 64), kReadOk) << "KindA acknowledges before it restarts";
      break;
    // No request is sent for KindB; the switch is scheduled 3000 ms ahead, well inside the 10000
    // ms waited for the removal.
    case DeviceKind::B: bus.ScheduleHandEntry(0, 3000); break;
    default: ASSERT_EQ(protocol.LoaderSwitchRequest(), 1); break;
  }

  EXPECT_EQ(Events(10000), std::vector<DeviceEvent>{DeviceEvent::Removal});
  EXPECT_TRUE(hid.DeviceGone());
  EXPECT_EQ(hid.WriteHid(answer, 6), 0) << "writes to a controller that left fail";
  // Abandoned, not timed out: this is how a caller tells a controller that left from one that is
  // merely silent.
  EXPECT_EQ(hid.ReadHid(answer, 64), kReadAbandoned);
  EXPECT_EQ(Events(10000), std::vector<DeviceEvent>{DeviceEvent::Arrival});

  const auto present = bus.Enumerate();
  ASSERT_EQ(present.size(), 1u);
  EXPECT_NE(present[0].path, appPath);
  EXPECT_EQ(MatchIdentity(present[0].vendorId, present[0].productId), row.to);
  // The simulated controller keeps its index on the bus through the switch, so Sim() still refers
  // to the same one.
  EXPECT_EQ(Sim().Kind(), row.to);
  EXPECT_EQ(ControllerOf(row.from).loaderComesBackAs.front(), row.to) << "the table's usual loader is the one that comes";
}

INSTANTIATE_TEST_SUITE_P(Identities, RoleSwitch,
                         ::testing::Values(SwitchCase{"KindAToKindU", DeviceKind::A, DeviceKind::U},
                                           SwitchCase{"KindBByHandToKindC", DeviceKind::B, DeviceKind::C},
                                           SwitchCase{"KindEToKindG", DeviceKind::E, DeviceKind::G},
                                           SwitchCase{"KindFToKindG", DeviceKind::F, DeviceKind::G}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// UFW loader.

TEST_F(SimTest, UfwBlockUpdateVerifiesByChecksumAndComesBackAsKindA) {
  auto config = SimControllerConfig::ForKind(DeviceKind::U);
  // A value of its own, so that the version read at the end can only come from the completed
  // update.
  config.versionAfterUfwUpdate = 321;
  Plug(config);
  Connect();

  std::uint8_t layout[16] = {};
  ASSERT_TRUE(protocol.UfwCommand(cmd::kUfwLayout, nullptr, 0, 0, 0, layout, 16, 16).Ok());
  EXPECT_EQ(GetLe32(ByteSpan(layout), 0), 0x200u);
  // The last of the four layout words is the block size, which the erase loop below uses as its
  // step.
  const std::uint32_t blockSize = GetLe32(ByteSpan(layout), 12);
  ASSERT_EQ(blockSize, 4096u);

  // 10000 bytes need three blocks of 4096, so the erase covers 12288 bytes from offset 0.
  const Bytes part = Pattern(10000, 3);  // three blocks
  for (std::uint32_t block = 0; block < 3; ++block)
    ASSERT_TRUE(protocol.EraseBlock(block * blockSize, blockSize).Ok());
  WriteChunks(part, 0);
  ASSERT_TRUE(protocol.UfwCommand(cmd::kUfwSaveHead, nullptr, 0, 0, 0, nullptr, 0, 0).Ok());
  // Two 32-bit words, offset and length, with the last four bytes left zero: here offset 0 and
  // length 4096.
  std::uint8_t range[12] = {};
  PutLe32(range, 4, 4096);
  std::uint8_t checksum[2] = {};
  ASSERT_TRUE(protocol.UfwCommand(cmd::kUfwChecksum, range, 12, 0, 12, checksum, 2, 0).Ok());

  // The checksum covers only the first block, so it is compared with the CRC of 4096 bytes, not of
  // the whole part.
  EXPECT_EQ(GetLe16(ByteSpan(checksum), 0), Crc16(ByteSpan(part.data(), 4096)));
  EXPECT_EQ(Slice(Sim().UfwArea(), 0, part.size()), part);
  EXPECT_TRUE(Sim().HeadSaved());

  ASSERT_TRUE(protocol.FinishUpdate().Ok());
  // Lets the controller leave and return before discovery, without watching the events.
  bus.RunFor(1000);
  Connect();
  ASSERT_EQ(kinds.Current(), DeviceKind::A);
  ASSERT_EQ(protocol.PadVersionRequest(), 1);
  std::uint8_t answer[64] = {};
  ASSERT_EQ(hid.ReadHid(answer, 64), kReadOk);
  EXPECT_EQ(Bytes(answer, answer + 4), (Bytes{0x66, 0xA5, 0x41, 0x07}));
  // Bytes 5 and 6 hold the version with its low byte first, 0x41 0x01 for 321.
  EXPECT_EQ(GetLe16(ByteSpan(answer), 5), 321);
}

struct UfwRefusal {
  const char* name;
  std::uint16_t command;
  std::uint32_t address;
  // An empty payload is sent as a null pointer with length 0.
  Bytes payload;
  bool withCrc;
  SimStatus status;
};

class UfwLoaderRefuses : public SimTest, public ::testing::WithParamInterface<UfwRefusal> {};

TEST_P(UfwLoaderRefuses, WhatAStrictLoaderRefuses) {
  const UfwRefusal& row = GetParam();
  Plug(SimControllerConfig::ForKind(DeviceKind::U));
  Connect();
  // A copy of the whole area, taken before the command, to show that a refusal changes no byte
  // anywhere in it.
  const Bytes area = Sim().UfwArea().Bytes();
  protocol.SendCommand(row.command, row.address, 4096, row.payload.empty() ? nullptr : row.payload.data(),
                       row.payload.size(), {.withCrc = row.withCrc});
  EXPECT_EQ(protocol.ReadResponse(row.command).exchange, Exchange::Refused);
  EXPECT_EQ(AnswerStatus(), static_cast<std::uint16_t>(row.status));
  EXPECT_EQ(Sim().UfwArea().Bytes(), area);
}

// Builds the 12-byte checksum payload: offset, then length, then four zero bytes.
Bytes ChecksumRange(std::uint32_t offset, std::uint32_t length) {
  Bytes payload(12);
  PutLe32(payload, 0, offset);
  PutLe32(payload, 4, length);
  return payload;
}

// Offset 100 is no multiple of the 4096-byte block. The checksum range ends at 0x3F000 + 0x2000 =
// 0x41000, and it is refused for its address although it has no CRC, whereas an erase without one
// is refused for that.
INSTANTIATE_TEST_SUITE_P(
    Rules, UfwLoaderRefuses,
    ::testing::Values(UfwRefusal{"WriteOverTheOldFirmware", 3, 0, Pattern(46, 5), true, SimStatus::NotErased},
                      UfwRefusal{"EraseOffABlock", 4, 100, {}, true, SimStatus::BadAlignment},
                      UfwRefusal{"EraseWithoutCrc", 4, 0, {}, false, SimStatus::BadCrc},
                      UfwRefusal{"ChecksumBeyondTheArea", 195, 0, ChecksumRange(0x3F000, 0x2000), false,
                                 SimStatus::BadAddress},
                      UfwRefusal{"StandardLoaderCommand", 8, 0, {}, false, SimStatus::UnknownCommand}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Faults on answers, seen through ReadInfo's retry policy: resend only after a
// read that brought nothing, read again after a report that was not the answer.

struct AnswerFault {
  const char* name;
  // Empty means a controller that answers normally.
  std::optional<SimFault> fault;
  int result;
  // Counts the requests that reached the controller, which shows whether ReadInfo sent again or
  // only read again.
  std::size_t framesReceived;
};

class AnswerFaults : public SimTest, public ::testing::WithParamInterface<AnswerFault> {};

TEST_P(AnswerFaults, ReadInfoSeesThemAsARealLoaderWouldCauseThem) {
  const AnswerFault& row = GetParam();
  auto config = SimControllerConfig::ForKind(DeviceKind::C);
  if (row.fault) config.faults.push_back(*row.fault);
  Plug(config);
  Connect();
  std::uint8_t info[4] = {};
  EXPECT_EQ(protocol.ReadInfo(info, 4).Ok(), row.result == 1) << Sim().DescribeLog();
  EXPECT_EQ(Sim().CountReceived(cmd::kReadInfo), row.framesReceived) << Sim().DescribeLog();
  if (row.result == 1) {
    EXPECT_EQ(GetLe32(ByteSpan(info), 0), 0x4102u);
  }
}

// A lost answer costs one resend, so two frames, and with count 0 the loss never ends and ReadInfo
// stops after five. A stray report needs only another read, so one frame is enough. An answer 300
// ms late misses the 200 ms read, and the request goes out again before it arrives.
INSTANTIATE_TEST_SUITE_P(
    Rows, AnswerFaults,
    ::testing::Values(
        AnswerFault{"None", std::nullopt, 1, 1},
        AnswerFault{"LostOnce", SimFault{.kind = SimFaultKind::LoseAnswer, .command = cmd::kReadInfo}, 1, 2},
        AnswerFault{"LostAlways", SimFault{.kind = SimFaultKind::LoseAnswer, .count = 0}, 0, 5},
        AnswerFault{"ErrorStatus", SimFault{.kind = SimFaultKind::ErrorStatus}, 1, 2},
        AnswerFault{"WrongEcho", SimFault{.kind = SimFaultKind::WrongEcho}, 1, 2},
        AnswerFault{"StrayReportFirst", SimFault{.kind = SimFaultKind::StrayReport}, 1, 1},
        AnswerFault{"TooLateForTheTimeOut", SimFault{.kind = SimFaultKind::LateAnswer, .delayMs = 300}, 1, 2},
        AnswerFault{"OtherCommandOnly", SimFault{.kind = SimFaultKind::LoseAnswer, .command = cmd::kReadMemory},
                    1, 1}),
    [](const auto& row) { return std::string(row.param.name); });

// A chunk whose answer was lost is sent again to the same address. Whether
// the loader takes it depends on whether it lets a byte be programmed to the
// value it already holds.
TEST_F(SimTest, ChunkResentAfterALostAnswer) {
  for (const bool sameValueRewrite : {true, false}) {
    // A bus of its own for each pass, so the flash and the fault start fresh; only the clock and
    // the kinds come from the fixture.
    CSimBus localBus(clock);
    CHid channel(localBus, kinds);
    CProtocol operations(channel, clock);
    auto config = SimControllerConfig::ForKind(DeviceKind::C);
    config.allowSameValueRewrite = sameValueRewrite;
    // The second image write is still programmed, but its answer is dropped.
    config.faults.push_back({.kind = SimFaultKind::LoseAnswer, .nth = 2, .command = cmd::kWriteImage});
    localBus.AddController(config);
    ASSERT_EQ(channel.IsDevicePresent(), 1);
    ASSERT_EQ(channel.OpenDevice(), 1);
    const Bytes chunk = Pattern(46, 9);
    ASSERT_TRUE(operations.WriteMemory(chunk.data(), 0x08020000, 46, 92, kImageWrite).Ok());
    const Millis before = clock.Now();
    // 0x0802002E is 46 bytes past the first chunk. The call fails although the data landed, so a
    // failed write says nothing certain about the flash.
    EXPECT_FALSE(operations.WriteMemory(chunk.data() + 0, 0x0802002E, 46, 92, kImageWrite).Ok());
    EXPECT_EQ(clock.Now() - before, 20u * 200u) << "twenty reads of 200 ms";
    // The same bytes again at the same address: accepted only if the loader allows a byte to be
    // set to the value it already holds.
    EXPECT_EQ(operations.WriteMemory(chunk.data(), 0x0802002E, 46, 92, kImageWrite).Ok(), sameValueRewrite);
    EXPECT_EQ(Slice(localBus.Controller(0).Flash(), 0x0802002E, 46), chunk) << "the first copy landed";
  }
}

// ---------------------------------------------------------------------------
// Leaving the bus.

TEST_F(SimTest, LeavingAtAFrameEndsTheWriteAndNeverComesBack) {
  auto config = SimControllerConfig::ForKind(DeviceKind::C);
  // Counted per command, so the erase does not count and the third image chunk triggers it.
  config.faults.push_back({.kind = SimFaultKind::LeaveBus, .nth = 3, .command = cmd::kWriteImage});
  Plug(config);
  Connect();
  const Bytes image = Pattern(46 * 4, 4);
  ASSERT_TRUE(protocol.EraseRange(0x08020000, 46 * 4).Ok());
  for (std::uint32_t chunk = 0; chunk < 2; ++chunk)
    ASSERT_TRUE(protocol.WriteMemory(image.data() + 46 * chunk, 0x08020000 + 46 * chunk, 46, 46 * 4, kImageWrite).Ok());
  const Millis before = clock.Now();
  EXPECT_FALSE(protocol.WriteMemory(image.data() + 92, 0x0802005C, 46, 46 * 4, kImageWrite).Ok());
  // Silence would cost the full 4000 ms of reads; an absent controller ends the call within the
  // first.
  EXPECT_LT(clock.Now() - before, 200u) << "a write gives up as soon as the controller is gone";
  EXPECT_TRUE(hid.DeviceGone());
  EXPECT_EQ(Events(60000), std::vector<DeviceEvent>{DeviceEvent::Removal});
  // The empty list after another 60 seconds shows that no arrival follows.
  EXPECT_EQ(Events(60000), std::vector<DeviceEvent>{});
  EXPECT_TRUE(bus.Enumerate().empty());
  EXPECT_EQ(Slice(Sim().Flash(), 0x08020000, 92), Bytes(image.begin(), image.begin() + 92));
  // The third chunk, whose frame triggered the departure, was not programmed either, so its range
  // and that of the fourth are still erased.
  EXPECT_EQ(Slice(Sim().Flash(), 0x0802005C, 92), Bytes(92, 0xFF));
}

struct ComebackCase {
  const char* name;
  std::optional<SimFault> fault;
  // Vendor and product ID of each controller on the bus; empty when nothing has returned.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> present;  // after the switch
};

class SwitchComeback : public SimTest, public ::testing::WithParamInterface<ComebackCase> {};

TEST_P(SwitchComeback, FollowsTheFaultRow) {
  const ComebackCase& row = GetParam();
  auto config = SimControllerConfig::ForKind(DeviceKind::E);
  if (row.fault) config.faults.push_back(*row.fault);
  Plug(config);
  Connect();
  ASSERT_EQ(protocol.LoaderSwitchRequest(), 1);
  // Far longer than a normal return takes, so an empty bus here means that the controller stays
  // away.
  bus.RunFor(60000);
  std::vector<std::pair<std::uint16_t, std::uint16_t>> present;
  for (const auto& info : bus.Enumerate()) present.emplace_back(info.vendorId, info.productId);
  EXPECT_EQ(present, row.present);
  const bool found = hid.IsDevicePresent() == 1;
  // Discovery succeeds only for an identity in the table. The empty check comes first, because
  // present[0] does not exist when nothing returned.
  EXPECT_EQ(found, !row.present.empty() && MatchIdentity(row.present[0].first, row.present[0].second));
}

// In the last row a controller is on the bus as 0x7A03:0x4101, but discovery must not find it, as
// no table entry has that identity.
INSTANTIATE_TEST_SUITE_P(
    Rows, SwitchComeback,
    ::testing::Values(
        ComebackCase{"Normal", std::nullopt, {{0x7A04, 0x4106}}},
        ComebackCase{"NeverReturns", SimFault{.kind = SimFaultKind::NeverReturn}, {}},
        ComebackCase{"ReturnsAsAnUnknownIdentity",
                     SimFault{.kind = SimFaultKind::ReturnAs, .vendorId = 0x7A03, .productId = 0x4101},
                     {{0x7A03, 0x4101}}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// The bus: several controllers, handles with their own queues, threads.

TEST_F(SimTest, EveryOpenHandleGetsTheAnswersOfItsOwnController) {
  Plug(SimControllerConfig::ForKind(DeviceKind::C));
  Plug(SimControllerConfig::ForKind(DeviceKind::E));
  Plug(SimControllerConfig::ForKind(DeviceKind::D));
  const auto present = bus.Enumerate();
  ASSERT_EQ(present.size(), 3u);
  // Enumeration follows the order of plugging in, so the indices below match those of
  // bus.Controller.
  EXPECT_EQ(MatchIdentity(present[0].vendorId, present[0].productId), DeviceKind::C);
  EXPECT_EQ(MatchIdentity(present[1].vendorId, present[1].productId), DeviceKind::E);
  EXPECT_EQ(MatchIdentity(present[2].vendorId, present[2].productId), DeviceKind::D);
  EXPECT_EQ(bus.Enumerate().size(), 3u);
  EXPECT_EQ(bus.Enumerate()[2].path, present[2].path) << "a stable order and stable paths";

  auto first = bus.Open(present[0].path);
  auto second = bus.Open(present[0].path);
  auto other = bus.Open(present[2].path);
  ASSERT_TRUE(first && second && other);
  const auto frame = BuildFrame(cmd::kReadInfo, 0, 4, nullptr, 4).Encode();
  // Encode gives the 64 frame bytes without a report ID, and the bus wants it in front, 65 bytes
  // in all.
  Bytes report{0x00};
  report.insert(report.end(), frame.begin(), frame.end());
  ASSERT_TRUE(first->Write(report));

  InputReport answer{};
  ASSERT_EQ(first->Read(answer, 200), ReadStatus::Report);
  EXPECT_TRUE(IsAnswerTo(answer, cmd::kReadInfo));
  EXPECT_EQ(clock.Now(), 2u) << "one millisecond each way";
  // Opened after the answer was delivered, so it must not see that report.
  auto late = bus.Open(present[0].path);
  // This handle wrote nothing, yet it gets the same answer: a report goes to every handle open on
  // that controller, each with its own queue.
  ASSERT_EQ(second->Read(answer, 200), ReadStatus::Report);
  EXPECT_EQ(GetLe32(ByteSpan(answer).subspan(command_response::payload::kOffset), 0), 0x4102u);
  EXPECT_EQ(late->Read(answer, 200), ReadStatus::Timeout) << "a new handle starts with an empty queue";
  // A wait of 0 only looks into the queue and leaves the clock where it is.
  EXPECT_EQ(other->Read(answer, 0), ReadStatus::Timeout);
  EXPECT_EQ(bus.Controller(2).Log().size(), 1u) << "only its arrival";
  EXPECT_FALSE(bus.Open("sim:99"));
}

TEST_F(SimTest, AWorkerUpdatesWhileAnotherThreadWatchesTheBus) {
  Plug(SimControllerConfig::ForKind(DeviceKind::C));
  Connect();
  const Bytes image = Pattern(46 * 40, 6);
  // A separate monitor, so the events collected here do not depend on the channel used by the
  // worker.
  auto monitor = bus.CreateMonitor();
  std::atomic<bool> watching{false};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // Start once the other thread is at the bus.
    if (!test::SpinBounded([&] { return watching.load(); })) {
      ADD_FAILURE() << "the watching thread did not start within the bound";
      // Set on this path too, or the loop below would run on to its time limit and abort instead
      // of joining.
      done = true;
      return;
    }
    EXPECT_TRUE(protocol.EraseRange(0x08014000, static_cast<std::uint32_t>(image.size())).Ok());
    WriteChunks(image, 0x08014000);
    EXPECT_TRUE(protocol.FinishUpdate().Ok());
    done = true;
  });
  watching = true;
  std::vector<DeviceEvent> events;
  // Real time, since the virtual clock stands still when the worker hangs and could never end the
  // loop.
  const auto end = std::chrono::steady_clock::now() + test::kWaitBound;
  do {
    // Neither call moves the clock, so the worker's run is what it would be alone.
    EXPECT_LE(bus.Enumerate().size(), 1u);
    for (DeviceEvent event : monitor->TakeEvents(0)) events.push_back(event);
  } while (!done && std::chrono::steady_clock::now() < end);
  if (!done) {
    // A stuck thread can neither be joined nor left behind.
    ADD_FAILURE() << "the worker did not finish its update within " << test::kWaitBound.count() << " s";
    // abort() need not flush stdio buffers, so the failure message could be lost without this.
    std::fflush(stdout);
    std::abort();
  }
  // Everything below reads the controller without further locking, which is sound only once the
  // worker has ended.
  worker.join();
  // FinishUpdate returns before the controller is back, so the remaining departure and return are
  // played out here.
  bus.RunUntilIdle();
  EXPECT_EQ(Slice(Sim().Flash(), 0x08014000, image.size()), image);
  EXPECT_EQ(Sim().Kind(), DeviceKind::B);
  // Picks up what happened after the last pass of the loop; in total there must be one removal and
  // one arrival, in that order.
  for (DeviceEvent event : monitor->TakeEvents(0)) events.push_back(event);
  EXPECT_EQ(events, (std::vector<DeviceEvent>{DeviceEvent::Removal, DeviceEvent::Arrival}));
}

}  // namespace
}  // namespace zarvo
