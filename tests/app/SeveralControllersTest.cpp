// Several controllers at once: their order, which are taken, which are left
// untouched, what the whole comes to, and that their runs share one timeline.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/SeveralControllers.h"
#include "hid/Identity.h"

namespace zarvo {
namespace {

TEST(PortOrder, NumbersInAPortCompareAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool before;
  };
  const Case cases[] = {
      {"1-2.9", "1-2.10", true}, {"1-2.10", "1-2.9", false}, {"1-10", "2-1", true},
      {"1-2", "1-2.1", true},    {"1-2.1", "1-2", false},    {"1-2", "1-2", false},
      {"3-1", "10-1", true},     {"/dev/hidraw2", "/dev/hidraw10", true}, {"a-1", "b-1", true},
  };
  for (const Case& row : cases) EXPECT_EQ(PortBefore(row.a, row.b), row.before) << row.a << " before " << row.b;
}

HidInterfaceInfo Interface(std::string path, DeviceKind kind, std::string port) {
  const ControllerRow& identity = ControllerOf(kind);
  return {.path = std::move(path), .vendorId = identity.vendorId, .productId = identity.productId, .port = std::move(port)};
}

std::vector<std::string> Names(const ControllerChoice& choice) {
  std::vector<std::string> names;
  for (const ChosenController& chosen : choice.controllers) names.push_back(chosen.name);
  return names;
}

TEST(ControllerChoice, AllTakesEveryKnownControllerOnceInPortOrder) {
  const std::vector<HidInterfaceInfo> present = {
      Interface("/dev/hidraw4", DeviceKind::E, "1-10"),
      Interface("/dev/hidraw1", DeviceKind::G, "1-9"),
      {.path = "/dev/hidraw0", .vendorId = 0x1234, .productId = 0x5678, .port = "1-1"},  // no controller
      Interface("/dev/hidraw5", DeviceKind::E, "1-10"),  // the same controller's second interface
      Interface("/dev/hidraw7", DeviceKind::C, ""),      // the system tells no port
  };
  const ControllerChoice all = ChooseControllers(present, true, {});
  EXPECT_FALSE(all.namedTwice);
  EXPECT_EQ(Names(all), (std::vector<std::string>{"/dev/hidraw7", "1-9", "1-10"}));
  EXPECT_EQ(all.controllers.back().device.path, "/dev/hidraw4") << "the first interface found stays";

  // Named: as given, a path not present under its path, in port order.
  const std::vector<std::string> paths = {"/dev/hidraw4", "/dev/hidraw9", "/dev/hidraw1"};
  EXPECT_EQ(Names(ChooseControllers(present, false, paths)),
            (std::vector<std::string>{"/dev/hidraw9", "1-9", "1-10"}));

  // Named twice under two paths: a mistake, and nothing runs.
  const std::vector<std::string> twice = {"/dev/hidraw5", "/dev/hidraw1", "/dev/hidraw4"};
  const ControllerChoice mistake = ChooseControllers(present, false, twice);
  ASSERT_TRUE(mistake.namedTwice);
  EXPECT_EQ(mistake.namedTwice->firstPath, "/dev/hidraw5");
  EXPECT_EQ(mistake.namedTwice->secondPath, "/dev/hidraw4");
  EXPECT_EQ(mistake.namedTwice->name, "1-10");
  EXPECT_TRUE(mistake.controllers.empty());
}

TEST(SeveralOutcome, OnlyAnApplicationRefusedBeforeSendingIsSkippedAndTheFirstFailureDecides) {
  RunResult inApplication{RunEnd::ImageRefused, "image made for product 0x4104"};
  RunResult inLoader = inApplication;
  inLoader.inLoader = true;
  EXPECT_TRUE(SkippedUnderAll(true, true, inApplication));
  EXPECT_FALSE(SkippedUnderAll(false, true, inApplication)) << "a controller named with --device is never skipped";
  EXPECT_FALSE(SkippedUnderAll(true, false, inApplication)) << "refused by its loader after the switch";
  EXPECT_FALSE(SkippedUnderAll(true, true, inLoader)) << "found in its loader";

  struct Case {
    const char* name;
    std::vector<ControllerOutcome> outcomes;
    std::optional<std::size_t> firstFailure;
    bool fitsNone;
  };
  const ControllerOutcome ok{.ok = true}, failed{}, skipped{.skipped = true};
  const Case cases[] = {
      {"all ok", {ok, ok}, std::nullopt, false},
      {"the first failure in port order", {ok, skipped, failed, failed}, 2, false},
      {"skipped beside an update", {skipped, ok}, std::nullopt, false},
      {"fits none", {skipped, skipped}, std::nullopt, true},
  };
  for (const Case& row : cases) {
    const SeveralOutcome outcome = SumUpSeveral(row.outcomes);
    EXPECT_EQ(outcome.firstFailure, row.firstFailure) << row.name;
    EXPECT_EQ(outcome.fitsNone, row.fitsNone) << row.name;
  }
}

TEST(SideBySide, RunsShareOneTimelineOnTheVirtualClock) {
  CVirtualClock clock;
  std::vector<Millis> endedAt(3);
  const std::vector<Millis> pauses = {300, 100, 200};
  const auto ends = RunSideBySide(clock, pauses.size(), [&](std::size_t i) {
    clock.SleepFor(pauses[i]);
    endedAt[i] = clock.Now();
  });
  for (const SideBySideEnd& end : ends) {
    EXPECT_FALSE(end.notStarted) << "every run started";
    EXPECT_FALSE(end.thrown);
  }
  // One after the other they would end at 300, 400 and 600.
  EXPECT_EQ(endedAt, pauses);
  EXPECT_EQ(clock.Now(), 300u);
}

// An exception that escapes one run is that run's end alone: the others
// run to their own ends, and the caller is told what it said.
TEST(SideBySide, ARunThatThrowsEndsAlone) {
  CVirtualClock clock;
  std::vector<Millis> endedAt(3);
  const auto ends = RunSideBySide(clock, 3, [&](std::size_t i) {
    clock.SleepFor(100);
    if (i == 1) throw std::logic_error("a bug");
    if (i == 2) throw 7;
    clock.SleepFor(100);
    endedAt[i] = clock.Now();
  });
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_FALSE(ends[0].thrown);
  EXPECT_EQ(ends[1].thrown, "a bug");
  EXPECT_EQ(ends[2].thrown, "an exception of unknown type");
  EXPECT_EQ(endedAt[0], 200u);  // its clock was not held up by the runs that broke off
}

}  // namespace
}  // namespace zarvo
