/*
 * Drives the channel CHid and the discovery functions against a fake HID backend and a virtual
 * clock, so time-outs, refused opens and lost devices play out with no hardware or real waiting.
 * Channel tests queue incoming reports in the backend's state and inspect the exact bytes that
 * arrive there. Much of that checking concerns one buffer that the WriteHid and WriteHid81 calls
 * share, whose leftover bytes travel in later reports. Discovery tests feed interface lists and
 * compare what was found, what was passed over and how many handles stay open.
 */
#include <gtest/gtest.h>

#include <thread>

#include "hid/Hid.h"
#include "support/FakeHid.h"

namespace zarvo {
namespace {

using test::CFakeBackend;

class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() : backend(clock), hid(backend, kinds) {
    backend.interfaces = {{"fake:0", 0x7A03, 0x4102}};
    hid.UseInterface(backend.interfaces[0]);
  }
  // Valid only once a write has reached the backend, since back() on an empty list is undefined.
  // Writes before the open record nothing, so call this after a successful one.
  std::vector<std::uint8_t>& LastWrite() { return backend.state->writes.back(); }

  // Declaration order matters: members are initialised in this order, whatever the constructor's
  // list says. The backend takes the clock, and the channel takes the backend and the kinds, so
  // hid must stay last; it is then also destroyed first.
  CVirtualClock clock;
  CFakeBackend backend;
  DeviceKindFlags kinds;
  CHid hid;
};

TEST_F(ChannelTest, ReadBeforeOpenIsAbandonedAtOnce) {
  std::uint8_t dest[64] = {};
  EXPECT_EQ(hid.ReadTimeout(), 10u);
  EXPECT_EQ(hid.ReadHid(dest, 64), kReadAbandoned);
  // The clock has not moved, so the read gave up without waiting out its initial time-out of 10.
  EXPECT_EQ(clock.Now(), 0u);
  EXPECT_EQ(hid.WriteHid(dest, 6), 0);
}

// Writes before the open send nothing but fill the shared buffer all the
// same: the first report after the open carries their bytes after its own.
TEST_F(ChannelTest, UnsentWritesStillLeaveTheirBytesInTheSharedBuffer) {
  const std::uint8_t first[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  const std::uint8_t second[3] = {0x77, 0x88, 0x99};
  EXPECT_EQ(hid.WriteHid(first, 6), 0);
  EXPECT_EQ(hid.WriteHid81(second, 3), 0);
  EXPECT_TRUE(backend.state->writes.empty());

  ASSERT_EQ(hid.OpenDevice(), 1);
  const std::uint8_t one[1] = {0x01};
  ASSERT_EQ(hid.WriteHid(one, 1), 1);
  // One data byte still makes a full report: the id byte plus 64 data bytes.
  ASSERT_EQ(LastWrite().size(), 65u);
  const std::vector<std::uint8_t> head(LastWrite().begin(), LastWrite().begin() + 8);
  // Traced by position: the first write leaves 00 11 22 33 44 55 66, the second turns that into 81
  // 77 88 99 44 55 66, and the last replaces only the id and the byte after it.
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0x00, 0x01, 0x88, 0x99, 0x44, 0x55, 0x66, 0x00}));
}

TEST_F(ChannelTest, OpenSetsTimeoutAndReadsCopyDataBytes) {
  ASSERT_EQ(hid.OpenDevice(), 1);
  EXPECT_EQ(hid.ReadTimeout(), 200u);
  backend.state->reads = {test::Report({0xAA, 0xBB, 0xCC})};
  std::uint8_t dest[64];
  std::fill(std::begin(dest), std::end(dest), 0x55);
  EXPECT_EQ(hid.ReadHid(dest, 2), kReadOk);
  EXPECT_EQ(dest[0], 0xAA);
  EXPECT_EQ(dest[1], 0xBB);
  EXPECT_EQ(dest[2], 0x55);  // only count bytes copied
  // The single queued report is used up, so this read runs through the whole 200 on the virtual
  // clock.
  EXPECT_EQ(hid.ReadHid(dest, 0), kReadTimeout);
  EXPECT_EQ(clock.Now(), 200u);
  EXPECT_EQ(dest[0], 0xAA);  // untouched by a time-out
}

TEST_F(ChannelTest, GoneDeviceReadsAsAbandonedAndIsReported) {
  ASSERT_EQ(hid.OpenDevice(), 1);
  backend.state->reads = {test::Gone()};
  std::uint8_t dest[64];
  EXPECT_EQ(hid.ReadHid(dest, 64), kReadAbandoned);
  EXPECT_TRUE(hid.DeviceGone());
}

TEST_F(ChannelTest, WriteLengthsAndStaleBytes) {
  ASSERT_EQ(hid.OpenDevice(), 1);
  std::uint8_t full[64];
  // Values run from 0xC0 to 0xFF without repeating, so a byte shifted by one position shows up in
  // the comparisons below.
  for (int i = 0; i < 64; ++i) full[i] = static_cast<std::uint8_t>(0xC0 + i);

  ASSERT_EQ(hid.WriteHid81(full, 64), 1);
  EXPECT_EQ(LastWrite().size(), 64u);
  EXPECT_EQ(LastWrite()[0], 0x81);
  EXPECT_EQ(LastWrite()[63], full[62]);  // the 64th data byte stays behind

  const std::uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(hid.WriteHid(six, 6), 1);
  ASSERT_EQ(LastWrite().size(), 65u);
  EXPECT_EQ(LastWrite()[0], 0x00);
  EXPECT_EQ(LastWrite()[6], 6);
  // At i = 64 this expects full[63], 0xFF, which the 64-byte 0x81 report did not send: it was
  // copied into the buffer all the same.
  for (int i = 7; i <= 64; ++i) EXPECT_EQ(LastWrite()[i], full[i - 1]) << i;  // stale bytes of the 0x81 write

  ASSERT_EQ(hid.WriteHidRaw(full, 63), 1);
  ASSERT_EQ(LastWrite().size(), 64u);
  EXPECT_EQ(LastWrite()[0], full[0]);
  // The write before left 0xFE at this position, so the zero shows that a raw write of 63 bytes is
  // not followed by leftovers.
  EXPECT_EQ(LastWrite()[63], 0x00);

  ASSERT_EQ(hid.WriteHidWithId(full, 0x00, 64), 1);
  ASSERT_EQ(LastWrite().size(), 65u);
  EXPECT_EQ(LastWrite()[0], 0x00);
  EXPECT_EQ(LastWrite()[64], full[63]);
}

TEST_F(ChannelTest, ReopenClosesTheReplacedHandle) {
  ASSERT_EQ(hid.OpenDevice(), 1);
  ASSERT_EQ(hid.OpenDevice(), 1);
  ASSERT_EQ(hid.OpenDevice(), 1);
  EXPECT_EQ(backend.opens, 3);
  // Three opens with one live handle mean that both replaced handles were closed.
  EXPECT_EQ(backend.liveHandles, 1);
}

TEST_F(ChannelTest, FailedOpenLeavesWriteHandleClosedAndTimeoutUnchanged) {
  hid.UseInterface({"fake:gone"});
  EXPECT_EQ(hid.OpenDevice(), 0);
  // The time-out rises to 200 only when an open succeeds.
  EXPECT_EQ(hid.ReadTimeout(), 10u);
  const std::uint8_t one[1] = {1};
  EXPECT_EQ(hid.WriteHid(one, 1), 0);
  EXPECT_FALSE(hid.LastOpenError().empty());
}

TEST_F(ChannelTest, ConcurrentWritersNeverMixBytesInTheSharedBuffer) {
  ASSERT_EQ(hid.OpenDevice(), 1);
  std::uint8_t a[64], b[64];
  std::fill(std::begin(a), std::end(a), 0xAA);
  std::fill(std::begin(b), std::end(b), 0xBB);
  auto writer = [this](const std::uint8_t* data) {
    for (int i = 0; i < 500; ++i) hid.WriteHid(data, 64);
  };
  std::thread t1(writer, a), t2(writer, b);
  // Both joins must come before the list of writes is read, and before a and b, which the threads
  // read through pointers, go out of scope.
  t1.join();
  t2.join();
  ASSERT_EQ(backend.state->writes.size(), 1000u);
  // Byte 0 is the report id, so the comparison starts at w[1]. Each writer fills all 64 data
  // bytes, so leftovers cannot explain a mixed report; only interleaved writers could.
  for (const auto& w : backend.state->writes)
    EXPECT_TRUE(std::all_of(w.begin() + 1, w.end(), [&](std::uint8_t x) { return x == w[1]; }));
}

// An empty kind means that the flags must stay as they were before the check, and path is what the
// channel must point at afterwards.
struct DiscoveryCase {
  const char* name;
  std::vector<HidInterfaceInfo> interfaces;
  std::vector<std::string> unopenable;
  int found;
  std::optional<DeviceKind> kind;
  std::string path;
};

TEST(Discovery, IdentityTableAndOrder) {
  // In the first row 0x7A03 and 0x4101 each belong to a known controller, but not to the same one,
  // so the pair counts as unknown.
  const DiscoveryCase cases[] = {
      {"nothing known", {{"a", 0x1234, 0x4102}, {"b", 0x7A03, 0x4101}}, {}, 0, std::nullopt, "old"},
      {"known among unknown", {{"a", 0x1234, 0x1}, {"b", 0x7A04, 0x4106}}, {}, 1, DeviceKind::G, "b"},
      {"first of two wins", {{"a", 0x7A02, 0x4102}, {"b", 0x7A03, 0x4102}}, {}, 1, DeviceKind::B, "a"},
      {"unopenable skipped", {{"a", 0x7A05, 0x4107}, {"b", 0x7A01, 0x4101}}, {"a"}, 1, DeviceKind::A, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CVirtualClock clock;
    CFakeBackend backend(clock);
    backend.interfaces = c.interfaces;
    backend.unopenable = c.unopenable;
    DeviceKindFlags kinds;
    kinds.SetOnly(DeviceKind::D);  // what an earlier discovery left
    CHid hid(backend, kinds);
    hid.UseInterface({"old"});
    EXPECT_EQ(hid.IsDevicePresent(), c.found);
    EXPECT_EQ(kinds.Current(), c.kind ? c.kind : DeviceKind::D);
    int set = 0;
    // Counts the flags over the whole table, so a kind left set beside the found one would give 2.
    for (const auto& row : kControllerTable) set += kinds.Get(row.kind);
    EXPECT_EQ(set, 1);
    EXPECT_EQ(hid.DevicePath(), c.path);
    EXPECT_EQ(backend.liveHandles, 0);  // the presence check closes what it opened
    // The presence check asks for notifications by itself, even when it finds nothing.
    EXPECT_TRUE(hid.NotifyRegistered());
  }
}

// What discovery passed over comes back with what it found, and the filter
// narrows the interfaces it looks at.
TEST(Discovery, ResultNamesTheFoundAndThePassedOver) {
  struct Case {
    const char* name;
    DiscoveryFilter filter;
    std::optional<std::string> found;
    std::string skippedReason;
    std::optional<std::string> denied;
  };
  const std::string refused = "KindU at a: no permission to open a";
  // Interfaces are tried in order: a is refused, b is unknown, c opens. A filter that leaves a out
  // also leaves the reason and the denial empty, because a is then not tried at all.
  const Case cases[] = {
      {"all", {}, "c", refused, "a"},
      {"only one path", {.onlyPath = "d"}, "d", "", std::nullopt},
      {"only an unknown one", {.onlyPath = "b"}, std::nullopt, "", std::nullopt},
      {"only the refused one", {.onlyPath = "a"}, std::nullopt, refused, "a"},
      {"only one port", {.onlyPort = "1-4"}, "d", "", std::nullopt},
      {"only a port without a known one", {.onlyPort = "1-2"}, std::nullopt, "", std::nullopt},
      {"others excluded", {.excludedPaths = {"a", "c"}}, "d", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVirtualClock clock;
    CFakeBackend backend(clock);
    backend.interfaces = {{"a", 0x7A05, 0x4107, "1-1"},
                          {"b", 0x1234, 0x4107, "1-2"},
                          {"c", 0x7A03, 0x4102, "1-3"},
                          {"d", 0x7A04, 0x4106, "1-4"}};
    backend.unopenable = {"a"};
    std::unique_ptr<IHidDevice> handle;
    const DiscoveryResult result = Discover(backend, c.filter, handle);
    EXPECT_EQ(result.found ? std::optional(result.found->info.path) : std::nullopt, c.found);
    EXPECT_EQ(handle != nullptr, c.found.has_value());
    EXPECT_EQ(backend.liveHandles, c.found ? 1 : 0);  // only the found one stays open
    EXPECT_EQ(result.skippedReason, c.skippedReason);
    EXPECT_EQ(result.denied ? std::optional(result.denied->path) : std::nullopt, c.denied);
    if (result.denied) {
      EXPECT_EQ(result.denied->kind, DeviceKind::U);
      EXPECT_EQ(result.denied->error.udevRule, "70-test.rules");
    }
  }
}

// A run follows its controller by its port; where the system tells no port,
// by passing over the other known controllers present before the switch.
TEST(Discovery, FollowsByPortOrPassesOverTheOthers) {
  // The first and third entries share both ids, so only port or path can tell them apart.
  const std::vector<HidInterfaceInfo> present = {
      {"a", 0x7A04, 0x4104, "1-1"}, {"b", 0x1234, 0x4107, "1-2"}, {"c", 0x7A04, 0x4104, "1-3"}};
  const DiscoveryFilter byPort = FollowController(present[0], present);
  EXPECT_EQ(byPort.onlyPort, "1-1");
  EXPECT_TRUE(byPort.excludedPaths.empty());

  std::vector<HidInterfaceInfo> portless = present;
  for (HidInterfaceInfo& info : portless) info.port.clear();
  const DiscoveryFilter byPaths = FollowController(portless[0], portless);
  EXPECT_EQ(byPaths.onlyPort, "");
  EXPECT_EQ(byPaths.excludedPaths, (std::set<std::string>{"c"}));  // not the unknown one, not itself
}

// The notification source is asked for once per channel, even when refused:
// asking again would replace the source a window is watching.
TEST(Discovery, NotificationsAreAskedForOnce) {
  CVirtualClock clock;
  CFakeBackend backend(clock);
  DeviceKindFlags kinds;
  CHid hid(backend, kinds);
  EXPECT_FALSE(hid.NotifyRegistered());
  // Returns 0 for the refused request, yet the channel counts as registered from here on, which is
  // what stops the later calls from asking again.
  EXPECT_EQ(hid.RegisterHidNotification(), 0);
  EXPECT_TRUE(hid.NotifyRegistered());
  hid.IsDevicePresent();
  hid.IsDevicePresent();
  EXPECT_EQ(hid.RegisterHidNotification(), 0);
  EXPECT_EQ(backend.monitorsAsked, 1);
}

TEST(Identity, RowsMatchOnlyOnBothIds) {
  EXPECT_EQ(MatchIdentity(0x7A02, 0x4102), DeviceKind::B);
  EXPECT_EQ(MatchIdentity(0x7A03, 0x4102), DeviceKind::C);
  // Vendor 0x7A03 and product 0x4101 both occur in the table, but in different rows.
  EXPECT_EQ(MatchIdentity(0x7A03, 0x4101), std::nullopt);
  EXPECT_EQ(ParseDeviceKind("KindE"), DeviceKind::E);
  // The bare letter is accepted too, in lower case as well.
  EXPECT_EQ(ParseDeviceKind("u"), DeviceKind::U);
  EXPECT_EQ(ParseDeviceKind("KindH"), std::nullopt);
}

}  // namespace
}  // namespace zarvo
