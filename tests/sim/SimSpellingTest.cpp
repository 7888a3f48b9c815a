// The spelling of a simulated controller and its faults: what each good
// spelling puts on the controller, and what a wrong one is told.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/SimBus.h"
#include "sim/SimSpelling.h"
#include "sim/SimulatedUser.h"

namespace zarvo {
namespace {

// Turns spellings such as "KindC:refuse-chunk=5" into simulated controllers and checks the result
// at three depths. Tables of good and bad spellings go through ParseSimSpelling, which gives
// either a filled spelling or an error text; a good one also goes on through SimConfigFor, so a
// value lost between parser and configuration shows up. The help text is held against the fault
// list in the parser's own error. The last tests put spelled controllers on a CSimBus and watch
// locks, opens and arrivals, with a virtual clock in place of real waiting.
struct GoodRow {
  const char* name;
  const char* spelling;
  DeviceKind kind;
  // The one row expected, if any.
  std::optional<SimFault> fault;
  // Empty means the spelling names no time; the configuration must then keep SimTiming's default.
  std::optional<Millis> reenumerationMs = std::nullopt;
  bool busy = false;
  bool deniesOpen = false;
};

// googletest finds this by argument-dependent lookup and prints the row's name when a case fails,
// since the cases themselves are only numbered.
void PrintTo(const GoodRow& row, std::ostream* out) { *out << row.name; }

// The expected fault for an option that names a chunk. nth counts from 1 while the spelling counts
// from 0, so callers pass the spelled number plus one: silent-from=12 gives 13. Fields not set
// here keep SimFault's defaults, and the test compares most of those too.
SimFault ChunkFault(SimFaultKind kind, int nth, int count, Millis returnAfterMs = 0) {
  return SimFault{.kind = kind,
                  .nth = nth,
                  .command = simreq::kWriteImage,
                  .count = count,
                  .returnAfterMs = returnAfterMs,
                  .perTransfer = true};
}

class GoodSpelling : public ::testing::TestWithParam<GoodRow> {};

TEST_P(GoodSpelling, GivesTheIdentityAndItsFaults) {
  const GoodRow& row = GetParam();
  std::string error;
  const auto spelling = ParseSimSpelling(row.spelling, &error);
  // Must stop the test here: the lines below dereference the optional.
  ASSERT_TRUE(spelling) << error;
  EXPECT_EQ(spelling->kind, row.kind);
  // An assertion too, because faults[0] is read next. Options such as busy or late-return must
  // leave the list empty.
  ASSERT_EQ(spelling->faults.size(), row.fault ? 1u : 0u);
  if (row.fault) {
    const SimFault& got = spelling->faults[0];
    const SimFault& want = *row.fault;
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.nth, want.nth);
    EXPECT_EQ(got.command, want.command);
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.perTransfer, want.perTransfer);
    EXPECT_EQ(got.returnAfterMs, want.returnAfterMs);
    // The delay is compared only for the kind that is spelled with one.
    if (want.kind == SimFaultKind::LateAnswer) {
      EXPECT_EQ(got.delayMs, want.delayMs);
    }
    EXPECT_EQ(got.vendorId, want.vendorId);
    EXPECT_EQ(got.productId, want.productId);
  }
  EXPECT_EQ(spelling->reenumerationMs, row.reenumerationMs);
  EXPECT_EQ(spelling->busy, row.busy);
  EXPECT_EQ(spelling->deniesOpen, row.deniesOpen);
  // What reaches the controller's configuration.
  const SimControllerConfig config = SimConfigFor(*spelling);
  EXPECT_EQ(config.faults.size(), spelling->faults.size());
  EXPECT_EQ(config.deniesOpen, row.deniesOpen);
  // With late-return=15s this expects 15000; without it, the value of a default SimTiming.
  EXPECT_EQ(config.timing.reenumerationMs, row.reenumerationMs.value_or(SimTiming{}.reenumerationMs));
}

// silent-from and lose-answer expect the same fault kind and differ in count alone, 0 against 1.
// late-return expects no fault at all, as its time goes to reenumerationMs.
INSTANTIATE_TEST_SUITE_P(
    Rows, GoodSpelling,
    ::testing::Values(
        GoodRow{"kind alone", "KindC", DeviceKind::C, std::nullopt},
        GoodRow{"letter alone", "e", DeviceKind::E, std::nullopt},
        // Chunks count from 0, as the messages name them: chunk 5 is the sixth write.
        GoodRow{"refuse-chunk", "KindC:refuse-chunk=5", DeviceKind::C, ChunkFault(SimFaultKind::ErrorStatus, 6, 0)},
        GoodRow{"refuse the first chunk", "KindG:refuse-chunk=0", DeviceKind::G,
                ChunkFault(SimFaultKind::ErrorStatus, 1, 0)},
        GoodRow{"silent-from", "KindG:silent-from=12", DeviceKind::G, ChunkFault(SimFaultKind::LoseAnswer, 13, 0)},
        GoodRow{"lose-answer", "KindC:lose-answer=3", DeviceKind::C, ChunkFault(SimFaultKind::LoseAnswer, 4, 1)},
        GoodRow{"stray-at", "KindD:stray-at=2", DeviceKind::D, ChunkFault(SimFaultKind::StrayReport, 3, 1)},
        GoodRow{"unplug-at", "KindC:unplug-at=30", DeviceKind::C,
                ChunkFault(SimFaultKind::LeaveBus, 31, 1, kUnplugReplugAfterMs)},
        GoodRow{"slow-answers", "KindC:slow-answers=350ms", DeviceKind::C,
                SimFault{.kind = SimFaultKind::LateAnswer, .count = 0, .delayMs = 350}},
        GoodRow{"never-back", "KindE:never-back", DeviceKind::E, SimFault{.kind = SimFaultKind::NeverReturn}},
        GoodRow{"return-as", "KindE:return-as=KindF", DeviceKind::E,
                SimFault{.kind = SimFaultKind::ReturnAs,
                         .vendorId = ControllerOf(DeviceKind::F).vendorId,
                         .productId = ControllerOf(DeviceKind::F).productId}},
        GoodRow{"late-return in seconds", "KindE:late-return=15s", DeviceKind::E, std::nullopt, 15000},
        GoodRow{"late-return in ms", "KindE:late-return=800ms", DeviceKind::E, std::nullopt, 800},
        GoodRow{"busy and access-denied", "KindC:busy:access-denied", DeviceKind::C, std::nullopt, std::nullopt,
                true, true}));

// Three options but two faults: late-return sets a time instead of joining the list. The null
// error pointer shows that a caller may go without the message.
TEST(SimSpelling, SeveralFaultsStackInTheOrderSpelled) {
  const auto spelling = ParseSimSpelling("KindE:lose-answer=1:refuse-chunk=4:late-return=2s", nullptr);
  ASSERT_TRUE(spelling);
  ASSERT_EQ(spelling->faults.size(), 2u);
  EXPECT_EQ(spelling->faults[0].kind, SimFaultKind::LoseAnswer);
  EXPECT_EQ(spelling->faults[1].kind, SimFaultKind::ErrorStatus);
  EXPECT_EQ(spelling->reenumerationMs, 2000u);
}

// says is a part of the expected message, not the whole, so a row can quote just the piece that
// matters to it.
struct BadRow {
  const char* spelling;
  const char* says;
};

// Limits are tried one step past their end: chunk 10000001 against 10000000, and 3601s or
// 3600001ms against an hour of 3600 s. The number with 23 digits must be refused as well, not
// wrapped into range.
TEST(SimSpelling, AWrongSpellingSaysWhatIsWrong) {
  const BadRow rows[] = {
      {"KindZ", "unknown identity 'KindZ' (KindA ... KindG, KindU)"},
      {":busy", "unknown identity ''"},
      {"KindC:refuse", "unknown fault 'refuse' in 'KindC:refuse'; the faults: refuse-chunk=N, silent-from=N, "},
      {"KindC:Busy", "unknown fault 'Busy'"},
      {"KindC:", "a fault without a name in 'KindC:'"},
      {"KindC:busy::never-back", "a fault without a name"},
      {"KindC:=5", "a fault without a name"},
      {"KindC:refuse-chunk", "refuse-chunk needs a value: refuse-chunk=N"},
      {"KindE:late-return", "late-return needs a value: late-return=TIME"},
      {"KindC:busy=1", "busy takes no value"},
      {"KindC:never-back=", "never-back takes no value"},
      {"KindC:refuse-chunk=", "refuse-chunk takes a chunk number counted from 0, at most 10000000 (refuse-chunk=5), "
                              "not ''"},
      {"KindC:refuse-chunk=-1", "refuse-chunk takes a chunk number counted from 0"},
      {"KindC:refuse-chunk=5x", "not '5x'"},
      {"KindC:refuse-chunk=0x10", "not '0x10'"},
      {"KindC:silent-from=10000001", "silent-from takes a chunk number counted from 0, at most 10000000"},
      {"KindC:unplug-at=99999999999999999999999", "unplug-at takes a chunk number"},
      {"KindE:late-return=15", "late-return takes a time with its unit, at most an hour (late-return=15s, "
                               "late-return=800ms), not '15'"},
      {"KindE:late-return=s", "late-return takes a time with its unit"},
      {"KindE:late-return=ms", "late-return takes a time with its unit"},
      {"KindE:late-return=1.5s", "late-return takes a time with its unit"},
      {"KindE:late-return=2h", "late-return takes a time with its unit"},
      {"KindE:late-return=3601s", "late-return takes a time with its unit, at most an hour"},
      {"KindC:slow-answers=3600001ms", "slow-answers takes a time with its unit, at most an hour"},
      {"KindE:return-as=KindQ", "return-as takes an identity, KindA ... KindG, KindU (return-as=KindF), not 'KindQ'"},
  };
  for (const BadRow& row : rows) {
    // Fresh for each row, so a message left by the row before cannot satisfy this one.
    std::string error;
    EXPECT_FALSE(ParseSimSpelling(row.spelling, &error)) << row.spelling;
    EXPECT_NE(error.find(row.says), std::string::npos) << row.spelling << " said: " << error;
  }
}

// The help lists every fault the parser takes, each once, by the spelling
// its error names.
TEST(SimSpelling, HelpListsEachFaultTheParserTakes) {
  const std::string help = SimFaultHelp("  ");
  std::string error;
  // A name the parser does not know draws out the error that lists the faults it does.
  ParseSimSpelling("KindC:nothing", &error);
  // 12 is the length of "the faults: ". The list is a copy, so error can be reused in the loop.
  const std::string list = error.substr(error.find("the faults: ") + 12);
  std::size_t lines = 0;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t comma = list.find(", ", at);
    const std::string spelling = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    // The indent before and the space after make the whole spelling match, not a piece of a longer
    // one.
    EXPECT_NE(help.find("  " + spelling + " "), std::string::npos) << spelling;
    const std::size_t equals = spelling.find('=');
    // Builds a spelling that should parse: "refuse-chunk=N" becomes "KindC:refuse-chunk=1",
    // "late-return=TIME" ends in "=1s", and any other value becomes KindF. Without an equals sign,
    // substr takes the whole name.
    const std::string example =
        "KindC:" + spelling.substr(0, equals) +
        (equals == std::string::npos ? "" : spelling.ends_with("=N") ? "=1" : spelling.ends_with("=TIME") ? "=1s" : "=KindF");
    EXPECT_TRUE(ParseSimSpelling(example, &error)) << example << ": " << error;
    ++lines;
    at = comma == std::string::npos ? list.size() : comma + 2;
  }
  // One line of help per listed fault, so an extra or doubled entry fails here although the
  // searches above passed.
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), static_cast<std::ptrdiff_t>(lines));
}

// busy and access-denied live on the bus: another program's lock, and an
// open that is refused.
TEST(SimSpelling, BusyHoldsTheLockAndAccessDeniedRefusesTheOpen) {
  // Locals are destroyed in reverse order, so the users go before the bus and the bus before the
  // clock.
  CVirtualClock clock;
  CSimBus bus(clock);
  CSimulatedUser busy(bus, *ParseSimSpelling("KindC:busy", nullptr));
  CSimulatedUser denied(bus, *ParseSimSpelling("KindG:access-denied", nullptr));
  CSimulatedUser plain(bus, DeviceKind::C);
  const auto devices = bus.Enumerate();
  ASSERT_EQ(devices.size(), 3u);
  // Devices are expected in the order they were created. The third has the same kind as the busy
  // one and can still be locked, so a lock belongs to one device, not to a kind.
  EXPECT_EQ(bus.TryLock(devices[0]), nullptr);
  EXPECT_NE(bus.TryLock(devices[1]), nullptr);
  EXPECT_NE(bus.TryLock(devices[2]), nullptr);

  OpenError error;
  EXPECT_EQ(bus.Open(devices[1].path, &error), nullptr);
  EXPECT_TRUE(error.accessDenied);
  EXPECT_EQ(error.text, "no permission to open " + devices[1].path);
  // The busy controller still opens: its lock stops TryLock, not Open.
  EXPECT_NE(bus.Open(devices[0].path, &error), nullptr);
  EXPECT_NE(bus.Open(devices[2].path, &error), nullptr);
}

// A script of arrivals: arrive-at plugs a controller in at its time (its
// port is its own from the start), pull-out-at takes it away for good, and a
// plug-in scheduled later brings it back in the role it had.
TEST(SimSpelling, ArrivalsAndPullOutsHappenOnTheClock) {
  CVirtualClock clock;
  CSimBus bus(clock);
  // Created before the controllers, so that the first one's arrival is among its events.
  const auto monitor = bus.CreateMonitor();
  CSimulatedUser first(bus, *ParseSimSpelling("KindE", nullptr));
  CSimulatedUser late(bus, *ParseSimSpelling("KindG:arrive-at=2s:pull-out-at=5s", nullptr));
  EXPECT_EQ(monitor->TakeEvents(0), std::vector<DeviceEvent>{DeviceEvent::Arrival});
  EXPECT_FALSE(bus.IsPresent(late.Index()));
  EXPECT_EQ(CSimBus::PortOf(late.Index()), "sim-port-2");
  // Waiting on the monitor jumps to the arrival.
  EXPECT_EQ(monitor->TakeEvents(10000), std::vector<DeviceEvent>{DeviceEvent::Arrival});
  // The wait ended at the event, not at its bound of 10000 ms.
  EXPECT_EQ(clock.Now(), 2000u);
  EXPECT_TRUE(bus.IsPresent(late.Index()));
  EXPECT_EQ(monitor->TakeEvents(10000), std::vector<DeviceEvent>{DeviceEvent::Removal});
  // Pull-out time counts from the clock's start, not from the arrival: 5000, not 2000 + 5000.
  EXPECT_EQ(clock.Now(), 5000u);
  EXPECT_FALSE(bus.IsPresent(late.Index()));
  EXPECT_TRUE(bus.IsPresent(first.Index()));
  // This delay counts from now: 5000 + 1000 makes the return due at 6000, so 999 ms is one short
  // and the next millisecond brings it.
  bus.SchedulePlugIn(late.Index(), 1000);
  bus.RunFor(999);
  EXPECT_FALSE(bus.IsPresent(late.Index()));
  bus.RunFor(1);
  EXPECT_TRUE(bus.IsPresent(late.Index()));
  EXPECT_EQ(bus.Controller(late.Index()).Role(), SimRole::Loader);
}

}  // namespace
}  // namespace zarvo
