// The station's decisions, look by look: which controller is taken, when a
// port is free again, what the board keeps and when it ends; and its loop,
// against a monitor that fails and a run that throws.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Station.h"
#include "app/StationLoop.h"
#include "hid/Identity.h"

namespace zarvo {
namespace {

HidInterfaceInfo On(std::string port, std::string path, DeviceKind kind = DeviceKind::E) {
  const ControllerRow& identity = ControllerOf(kind);
  return {.path = std::move(path), .vendorId = identity.vendorId, .productId = identity.productId, .port = std::move(port)};
}

std::vector<std::string> TakenPorts(const CStation::Look& look) {
  std::vector<std::string> ports;
  for (const CStation::Taken& taken : look.taken) ports.push_back(taken.controller.name);
  return ports;
}

using Ports = std::vector<std::string>;

// One controller through its life on a port: taken once, kept while its run
// follows it through the switch (it is away then), kept after its end while
// it is there, freed once it is gone, and the next on that port is taken.
TEST(Station, APortIsTakenOnceAndFreedOnlyWhenItsControllerIsGone) {
  CStation station({});
  EXPECT_EQ(TakenPorts(station.OnPresent({On("1-1", "/dev/hidraw0"), On("1-2", "/dev/hidraw1", DeviceKind::G)}, 0)),
            (Ports{"1-1", "1-2"}));
  // 1-1 switches: away, then back in its loader under another path.
  EXPECT_TRUE(station.OnPresent({On("1-2", "/dev/hidraw1", DeviceKind::G)}, 0).taken.empty());
  const auto back = station.OnPresent({On("1-1", "/dev/hidraw2", DeviceKind::G), On("1-2", "/dev/hidraw1", DeviceKind::G)}, 0);
  EXPECT_TRUE(back.taken.empty());
  EXPECT_TRUE(back.freed.empty());
  station.OnRunEnded(0, {.ok = true});
  // Confirmed and still there: not taken again, however often it is looked at.
  for (int look = 0; look < 3; ++look) {
    const auto seen = station.OnPresent({On("1-1", "/dev/hidraw3"), On("1-2", "/dev/hidraw1", DeviceKind::G)}, 0);
    EXPECT_TRUE(seen.taken.empty());
    EXPECT_TRUE(seen.freed.empty());
  }
  EXPECT_EQ(station.Ports()[station.LineOf("1-1")].number, 0u);
  // Unplugged: a confirmed controller sits still, so the first look without
  // it frees its port, and the next controller on that port is number 2.
  const auto gone = station.OnPresent({On("1-2", "/dev/hidraw1", DeviceKind::G)}, 1000);
  EXPECT_EQ(gone.freed, (Ports{"1-1"}));
  EXPECT_FALSE(station.Ports()[station.LineOf("1-1")].number);
  const auto next = station.OnPresent({On("1-1", "/dev/hidraw4"), On("1-2", "/dev/hidraw1", DeviceKind::G)}, 5000);
  ASSERT_EQ(TakenPorts(next), (Ports{"1-1"}));
  EXPECT_EQ(next.taken[0].number, 2u);
  EXPECT_EQ(station.LineOf("1-1"), 0u);  // a port keeps its line
}

// After a failed run, a controller missing from looks for less than the
// hold-off is the same controller when it comes back where it was (a reset
// of its own): not taken again, and its absence counts afresh the next time.
// Away for longer, it is the next controller, whether a look saw its port
// empty that long or it is back already; so is one that never came back in
// its run.
TEST(Station, AFailedControllerSlowToComeBackIsNotTakenAgain) {
  CStation station({.freeAfterMs = 3000});
  station.OnPresent({On("1-1", "/dev/hidraw0")}, 0);
  station.OnRunEnded(0, {});
  station.OnPresent({On("1-1", "/dev/hidraw0")}, 100);
  // Looks come close together (one per device event) and far apart alike.
  for (const Millis at : {200, 210, 220, 2000, 3100}) {
    const auto away = station.OnPresent({}, at);
    EXPECT_TRUE(away.freed.empty()) << at;
    EXPECT_TRUE(away.taken.empty()) << at;
  }
  // Back 1 ms short of the hold-off since the first look that missed it.
  const auto back = station.OnPresent({On("1-1", "/dev/hidraw0")}, 3199);
  EXPECT_TRUE(back.freed.empty());
  EXPECT_TRUE(back.taken.empty());
  EXPECT_EQ(station.Ports()[0].number, 0u);
  EXPECT_TRUE(station.OnPresent({}, 5000).freed.empty());
  EXPECT_TRUE(station.OnPresent({}, 7999).freed.empty());
  EXPECT_EQ(station.OnPresent({}, 8000).freed, (Ports{"1-1"}));
  EXPECT_EQ(TakenPorts(station.OnPresent({On("1-1", "/dev/hidraw0")}, 8100)), (Ports{"1-1"}));

  // Missing from one look, and back at the same path the hold-off later.
  station.OnRunEnded(1, {});
  station.OnPresent({}, 9000);
  const auto again = station.OnPresent({On("1-1", "/dev/hidraw0")}, 12000);
  EXPECT_EQ(again.freed, (Ports{"1-1"}));
  EXPECT_EQ(TakenPorts(again), (Ports{"1-1"}));

  // Away through its run, which ended because it never came back from its
  // switch: free as the run ends.
  station.OnPresent({}, 13000);
  station.OnRunEnded(2, {.away = true});
  EXPECT_EQ(station.OnPresent({}, 20000).freed, (Ports{"1-1"}));
}

// A confirmed controller, or one left untouched, is unplugged as soon as a
// look misses it: an operator's quick swap brings the next controller up
// under the same node, and it is taken, not shown the last one's result.
TEST(Station, AQuickSwapAfterAControllerThatSitsStillIsTheNextOne) {
  for (const ControllerOutcome outcome : {ControllerOutcome{.ok = true}, ControllerOutcome{.skipped = true}}) {
    CStation station({.freeAfterMs = 3000});
    station.OnPresent({On("1-1", "/dev/hidraw0")}, 0);
    station.OnRunEnded(0, outcome);
    EXPECT_TRUE(station.OnPresent({On("1-1", "/dev/hidraw0")}, 100).freed.empty());
    EXPECT_EQ(station.OnPresent({}, 200).freed, (Ports{"1-1"}));
    const auto next = station.OnPresent({On("1-1", "/dev/hidraw0")}, 700);
    ASSERT_EQ(TakenPorts(next), (Ports{"1-1"}));
    EXPECT_EQ(next.taken[0].number, 1u);
  }
}

// Away longer than the hold-off while its run goes on (a slow restart after
// the write), then seen back by the run before any look saw it: it is the
// controller just updated, confirmed or not, and is neither freed nor taken
// again. Its absence counts afresh from the next look that misses it.
TEST(Station, AControllerAwayThroughItsRunIsStillItsRunsWhenItEnds) {
  for (const ControllerOutcome outcome : {ControllerOutcome{.ok = true}, ControllerOutcome{}}) {
    CStation station({.freeAfterMs = 3000});
    station.OnPresent({On("1-1", "/dev/hidraw0")}, 0);
    for (const Millis at : {1000, 5000, 9000}) EXPECT_TRUE(station.OnPresent({}, at).freed.empty()) << at;
    station.OnRunEnded(0, outcome);
    const auto back = station.OnPresent({On("1-1", "/dev/hidraw0")}, 9100);
    EXPECT_TRUE(back.freed.empty());
    EXPECT_TRUE(back.taken.empty());
    EXPECT_EQ(station.Ports()[0].number, 0u);
    // Unplugged then: at once when confirmed, after the hold-off when not.
    if (outcome.ok) {
      EXPECT_EQ(station.OnPresent({}, 9200).freed, (Ports{"1-1"}));
      continue;
    }
    EXPECT_TRUE(station.OnPresent({}, 9200).freed.empty());
    EXPECT_EQ(station.OnPresent({}, 12200).freed, (Ports{"1-1"}));
  }
}

// Swapped between two looks: the port is seen under another path than its
// ended controller had, which makes it the next controller.
TEST(Station, AControllerSwappedBetweenTwoLooksIsTheNextOne) {
  CStation station({});
  station.OnPresent({On("1-1", "/dev/hidraw0")}, 0);
  station.OnRunEnded(0, {.ok = false});
  station.OnPresent({On("1-1", "/dev/hidraw5")}, 0);  // where it ended
  const auto swapped = station.OnPresent({On("1-1", "/dev/hidraw6")}, 0);
  EXPECT_EQ(swapped.freed, (Ports{"1-1"}));
  EXPECT_EQ(TakenPorts(swapped), (Ports{"1-1"}));
}

// While a controller switches, its old node can be listed a moment without
// its port (its parents are gone already): that is no new controller. A
// node without a port at a path of its own is one.
TEST(Station, ANodeListedWithoutItsPortWhileGoingAwayIsNotTaken) {
  CStation station({});
  station.OnPresent({On("1-1", "/dev/hidraw0")}, 0);
  EXPECT_TRUE(station.OnPresent({On("", "/dev/hidraw0")}, 0).taken.empty());
  station.OnPresent({On("1-1", "/dev/hidraw1", DeviceKind::G)}, 0);
  EXPECT_TRUE(station.OnPresent({On("", "/dev/hidraw1", DeviceKind::G)}, 0).taken.empty());
  // Any node without a port may be the running controller coming back: it
  // waits until no run goes on.
  EXPECT_TRUE(station.OnPresent({On("", "/dev/hidraw7")}, 0).taken.empty());
  station.OnRunEnded(0, {.ok = true});
  EXPECT_EQ(TakenPorts(station.OnPresent({On("", "/dev/hidraw7")}, 0)), (Ports{"/dev/hidraw7"}));
}

TEST(Station, UnknownControllersAndASecondInterfaceAreNotTaken) {
  CStation station({});
  const HidInterfaceInfo mouse{.path = "/dev/hidraw9", .vendorId = 0x046D, .productId = 0xC077, .port = "1-4"};
  const auto look = station.OnPresent({mouse, On("1-1", "/dev/hidraw0"), On("1-1", "/dev/hidraw1")}, 0);
  EXPECT_EQ(TakenPorts(look), (Ports{"1-1"}));
}

// --count: no controller past the count is taken, and the station ends
// when the last taken has ended; a stop does the same at once.
TEST(Station, EndsAfterItsCountOrWhenStoppedOnceTheRunsHaveEnded) {
  CStation counted({.count = 2});
  EXPECT_EQ(TakenPorts(counted.OnPresent({On("1-1", "a"), On("1-2", "b"), On("1-3", "c")}, 0)), (Ports{"1-1", "1-2"}));
  EXPECT_FALSE(counted.Taking());
  counted.OnRunEnded(1, {.ok = true});
  EXPECT_FALSE(counted.Finished());
  counted.OnRunEnded(0, {.ok = true});
  EXPECT_TRUE(counted.Finished());
  EXPECT_TRUE(counted.OnPresent({On("1-3", "c"), On("1-4", "d")}, 0).taken.empty());

  CStation stopped({});
  EXPECT_FALSE(stopped.Finished());
  stopped.OnPresent({On("1-1", "a")}, 0);
  stopped.Stop();
  EXPECT_TRUE(stopped.OnPresent({On("1-1", "a"), On("1-2", "b")}, 0).taken.empty());
  EXPECT_FALSE(stopped.Finished());
  stopped.OnRunEnded(0, {});
  EXPECT_TRUE(stopped.Finished());
  EXPECT_EQ(stopped.Handled(), 1u);
}

// The first that failed, in the order they ended; one left untouched is no
// failure. The board keeps the last finished, oldest first.
TEST(Station, TheFirstFailureInTheOrderEndedAndTheLastFinished) {
  CStation station({.lastFinished = 2});
  station.OnPresent({On("1-1", "a"), On("1-2", "b"), On("1-3", "c"), On("1-4", "d")}, 0);
  station.OnRunEnded(2, {.skipped = true});
  EXPECT_FALSE(station.FirstFailure());
  station.OnRunEnded(3, {});
  station.OnRunEnded(0, {});
  station.OnRunEnded(1, {.ok = true});
  EXPECT_EQ(station.FirstFailure(), 3u);
  EXPECT_EQ(std::vector<std::size_t>(station.LastFinished().begin(), station.LastFinished().end()),
            (std::vector<std::size_t>{0, 1}));
  // Off the list but still on its port: shown until it is unplugged.
  EXPECT_TRUE(station.Shown(2));
  station.OnPresent({On("1-1", "a"), On("1-2", "b"), On("1-3", "c"), On("1-4", "d")}, 0);
  EXPECT_TRUE(station.Shown(2));
  station.OnPresent({On("1-1", "a"), On("1-2", "b"), On("1-4", "d")}, 100);
  EXPECT_FALSE(station.Shown(2));
}

// A bus of fixed controllers whose monitor returns at once with nothing, as
// one whose source has failed does; nothing is ever opened. A loop that
// spins without moving the clock would never see its stop asked; past some
// thousands of calls the monitor tells a change, so that the loop turns and
// the test's own bound ends it, to fail on what it counts.
class CFixedBus final : public IHidBackend {
 public:
  class CAtOnceMonitor final : public IDeviceMonitor {
   public:
    explicit CAtOnceMonitor(std::atomic<int>& calls) : m_Calls(calls) {}
    std::vector<DeviceEvent> TakeEvents(std::uint32_t) override {
      if (++m_Calls > 5000) return {DeviceEvent::TreeChanged};
      return {};
    }

   private:
    std::atomic<int>& m_Calls;
  };

  explicit CFixedBus(std::vector<HidInterfaceInfo> present) : m_Present(std::move(present)) {}
  std::vector<HidInterfaceInfo> Enumerate() override { return m_Present; }
  std::unique_ptr<IHidDevice> Open(const std::string&, OpenError*) override { return nullptr; }
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override { return std::make_unique<CAtOnceMonitor>(takes); }
  std::unique_ptr<IControllerLock> TryLock(const HidInterfaceInfo&) override { return nullptr; }

  std::atomic<int> takes{0};

 private:
  std::vector<HidInterfaceInfo> m_Present;
};

// Each turn without events waits its step on the clock, however fast the
// monitor returns: a second of the station is ten turns of short pauses,
// not a spin.
TEST(StationLoop, AMonitorThatReturnsAtOnceDoesNotMakeItSpin) {
  CVirtualClock clock;
  CFixedBus bus({});
  CStation station({});
  int turns = 0;
  // Bounded either way: a spinning loop is stopped after many turns, and fails below.
  RunStation(station, bus, clock, {.stopAsked = [&] { return ++turns > 1000 || clock.Now() >= 1000; }});
  EXPECT_GE(clock.Now(), 1000u);
  EXPECT_LE(turns, 11);
  EXPECT_LE(bus.takes, 1000 / 10 + 10);  // at most one call per pause
}

// An exception that escapes one run ends that controller as failed, with
// what the exception said; the station goes on with the others and ends
// as its count says.
TEST(StationLoop, ARunThatThrowsFailsAloneAndTheStationGoesOn) {
  CVirtualClock clock;
  CFixedBus bus({On("1-1", "a"), On("1-2", "b")});
  CStation station({.count = 2});
  std::mutex mutex;
  std::vector<std::pair<std::size_t, std::string>> thrown;
  std::vector<std::size_t> ended;
  RunStation(station, bus, clock,
             {.run =
                  [&](const CStation::Taken& taken) -> ControllerOutcome {
                    clock.SleepFor(500);
                    if (taken.controller.name == "1-1") throw std::runtime_error("out of memory, say");
                    return {.ok = true};
                  },
              .onEnded = [&](std::size_t number) { ended.push_back(number); },
              .onThrown =
                  [&](std::size_t number, const std::string& what) {
                    std::lock_guard lock(mutex);
                    thrown.emplace_back(number, what);
                  }});
  EXPECT_EQ(thrown, (std::vector<std::pair<std::size_t, std::string>>{{0, "out of memory, say"}}));
  EXPECT_EQ(ended.size(), 2u);
  EXPECT_EQ(station.Handled(), 2u);
  EXPECT_EQ(station.FirstFailure(), 0u);
}

}  // namespace
}  // namespace zarvo
