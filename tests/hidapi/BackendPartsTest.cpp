// The pieces of the Linux backend that need no device: report framing from
// the descriptor, the order of the interfaces, the fallback monitor, and
// what a failed read means.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "hid/hidapi/ControllerLock.h"
#include "hid/hidapi/HidapiBackend.h"
#include "hid/hidapi/PollingMonitor.h"
#include "hid/hidapi/ReportDescriptor.h"
#include "hid/hidapi/UdevMonitor.h"
#include "support/UmockdevHidraw.h"

namespace zarvo {
namespace {

TEST(ReportDescriptorTest, NumberedOnlyWhenAReportIdItemIsPresent) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> descriptor;
    bool numbered;
  };
  const Row rows[] = {
      {"unnumbered vendor interface", test::VendorReportDescriptor(false), false},
      {"numbered vendor interface", test::VendorReportDescriptor(true), true},
      {"empty", {}, false},
      // 0x85 as the data byte of a Usage Page item is not a Report ID item.
      {"0x85 as item data", {0x05, 0x85, 0x09, 0x01, 0xA1, 0x01, 0xC0}, false},
      {"0x85 inside a 4-byte item", {0x27, 0x85, 0x85, 0x85, 0x85, 0xC0}, false},
      {"0x85 inside a long item", {0xFE, 0x02, 0x10, 0x85, 0x85, 0xC0}, false},
      {"Report ID after a long item", {0xFE, 0x01, 0x10, 0x00, 0x85, 0x02}, true},
      {"Report ID late in a second collection",
       {0xA1, 0x01, 0xC0, 0x06, 0x00, 0xFF, 0xA1, 0x01, 0x85, 0x03, 0xC0}, true},
      {"truncated item at the end", {0x06, 0x00}, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(UsesNumberedReports(row.descriptor), row.numbered) << row.name;
  }
}

TEST(NodePathOrderTest, NodeNumbersCompareAsNumbers) {
  std::vector<std::string> paths = {"/dev/hidraw10", "/dev/hidraw2", "/dev/hidraw1", "/dev/hidraw0",
                                    "/dev/hidraw11", "/dev/hidraw002", "/dev/hid"};
  std::sort(paths.begin(), paths.end(), NodePathLess);
  const std::vector<std::string> expected = {"/dev/hid",     "/dev/hidraw0",  "/dev/hidraw1", "/dev/hidraw002",
                                             "/dev/hidraw2", "/dev/hidraw10", "/dev/hidraw11"};
  EXPECT_EQ(paths, expected);
  EXPECT_FALSE(NodePathLess("/dev/hidraw3", "/dev/hidraw3"));
}

class PollingMonitorTest : public ::testing::Test {
 protected:
  PollingMonitorTest()
      : monitor([this] { ++scans; return present; }, clock) {}

  std::vector<HidInterfaceInfo> present = {{"/dev/hidraw0", 0x7A03, 0x4102}};
  int scans = 0;
  CVirtualClock clock;
  CPollingMonitor monitor;
};

TEST_F(PollingMonitorTest, ScansAtMostOnceASecondAndWaitsOutTheTimeout) {
  EXPECT_EQ(scans, 1);  // the starting set
  EXPECT_TRUE(monitor.TakeEvents(0).empty());
  EXPECT_EQ(scans, 1);  // not yet due
  EXPECT_EQ(monitor.FileDescriptor(), -1);

  EXPECT_TRUE(monitor.TakeEvents(3500).empty());
  EXPECT_EQ(clock.Now(), 3500u);
  EXPECT_EQ(scans, 4);  // at 1000, 2000 and 3000 ms
}

TEST(PollingMonitorChangeTest, ReportsAChangeOnceAsRemovalThenArrivalThenTreeChanged) {
  using E = DeviceEvent;
  const HidInterfaceInfo application{"/dev/hidraw0", 0x7A03, 0x4102};
  const HidInterfaceInfo second{"/dev/hidraw1", 0x7A04, 0x4104};
  const HidInterfaceInfo loader{"/dev/hidraw1", 0x7A03, 0x4106};
  struct Row {
    const char* name;
    std::vector<HidInterfaceInfo> before;
    std::vector<HidInterfaceInfo> after;
    std::vector<DeviceEvent> events;
  };
  const Row rows[] = {
      {"no change", {application}, {application}, {}},
      {"listed in another order", {application, second}, {second, application}, {}},
      {"a node appears", {application}, {application, second}, {E::Arrival, E::TreeChanged}},
      {"the only node goes", {application}, {}, {E::Removal, E::TreeChanged}},
      {"one of two goes", {application, second}, {second}, {E::Removal, E::TreeChanged}},
      {"replaced by another node in one scan", {application}, {loader}, {E::Removal, E::Arrival, E::TreeChanged}},
      {"the same node under other ids",
       {application},
       {{"/dev/hidraw0", 0x7A03, 0x4106}},
       {E::Removal, E::Arrival, E::TreeChanged}},
      {"two go and two come in one scan",
       {application, second},
       {{"/dev/hidraw2", 0x7A03, 0x4106}, {"/dev/hidraw3", 0x7A04, 0x4106}},
       {E::Removal, E::Arrival, E::TreeChanged}},
  };
  for (const Row& row : rows) {
    CVirtualClock clock;
    std::vector<HidInterfaceInfo> present = row.before;
    int arrivals = 0;
    CPollingMonitor monitor([&] { return present; }, clock, [&] { ++arrivals; });
    present = row.after;

    EXPECT_EQ(monitor.TakeEvents(5000), row.events) << row.name;
    // A change returns at the scan that saw it; without one the wait runs out.
    EXPECT_EQ(clock.Now(), row.events.empty() ? 5000u : 1000u) << row.name;
    const bool arrived = std::find(row.events.begin(), row.events.end(), E::Arrival) != row.events.end();
    EXPECT_EQ(arrivals, arrived ? 1 : 0) << row.name;
    // Told once: the next scans compare against the new set.
    EXPECT_TRUE(monitor.TakeEvents(3000).empty()) << row.name;
    EXPECT_EQ(arrivals, arrived ? 1 : 0) << row.name;
  }
}

// A monitor whose socket is gone would wake every wait at once: callers that
// loop on it until a deadline would spin. The hang-up asks for a look at the
// bus, as a change the polling monitor saw; from then on it has no
// descriptor for a watcher to wake on, and a polling monitor on the clock
// answers for it, telling only what changed.
TEST(UdevMonitorTest, ASocketGoneForGoodTurnsToPollingTheBus) {
  CVirtualClock clock;
  std::vector<HidInterfaceInfo> present{{"/dev/hidraw0", 0x7A03, 0x4102}};
  int arrivals = 0;
  auto monitor = CUdevMonitor::Create([&] { ++arrivals; }, [&] { return present; }, clock);
  ASSERT_NE(monitor, nullptr);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[1]);  // the read end now reports a hang-up
  ASSERT_GE(dup2(ends[0], monitor->FileDescriptor()), 0);
  close(ends[0]);
  using E = DeviceEvent;
  EXPECT_EQ(monitor->TakeEvents(20), (std::vector{E::Removal, E::Arrival, E::TreeChanged}));
  EXPECT_EQ(arrivals, 1);
  EXPECT_EQ(monitor->FileDescriptor(), -1);
  // Nothing changed: each wait runs out on the clock, and tells nothing.
  const Millis before = clock.Now();
  EXPECT_TRUE(monitor->TakeEvents(3000).empty());
  EXPECT_EQ(clock.Now(), before + 3000);
  // A controller comes: told at the next scan, once.
  present.push_back({"/dev/hidraw1", 0x7A03, 0x4106});
  EXPECT_EQ(monitor->TakeEvents(5000), (std::vector{E::Arrival, E::TreeChanged}));
  EXPECT_EQ(arrivals, 2);
  EXPECT_TRUE(monitor->TakeEvents(3000).empty());
}

TEST(FailedReadTest, OnlyAVanishedDeviceIsGone) {
  struct Row {
    const char* name;
    int readErrno;
    bool nodePresent;
    ReadStatus status;
  };
  const Row rows[] = {
      {"signal during the wait", EINTR, true, ReadStatus::Timeout},
      {"signal, but the node has gone", EINTR, false, ReadStatus::Gone},
      {"hang-up without errno (hidapi 0.13)", 0, true, ReadStatus::Gone},
      {"hang-up without errno, node gone", 0, false, ReadStatus::Gone},
      {"hang-up as EIO, or hidraw's read after disconnect", EIO, true, ReadStatus::Gone},
      {"no such device", ENODEV, true, ReadStatus::Gone},
      {"no such device or address", ENXIO, true, ReadStatus::Gone},
      {"some other failure", ENOMEM, true, ReadStatus::Timeout},
      {"some other failure, node gone", ENOMEM, false, ReadStatus::Gone},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FailedReadStatus(row.readErrno, row.nodePresent), row.status) << row.name;
  }
}

// A read that a signal interrupts goes on for the rest of its time: each
// attempt is asked for what is left, and only the whole time ends it.
TEST(ReadForWholeTimeTest, ASignalNeverShortensTheRead) {
  struct Attempt {
    Millis takes;  // how long it waits before it ends
    int result;
    int error;
  };
  struct Row {
    const char* name;
    int timeoutMs;
    std::vector<Attempt> attempts;
    std::vector<int> asked;  // the time each attempt was given
    int result;
    int error;
  };
  const Row rows[] = {
      {"signal, then silence: a time-out after the whole time", 200, {{30, -1, EINTR}, {170, 0, 0}}, {200, 170}, 0, 0},
      {"two signals, then the answer", 200, {{10, -1, EINTR}, {50, -1, EINTR}, {5, 65, 0}}, {200, 190, 140}, 65, 0},
      {"a signal at the very end: a time-out, no further wait", 200, {{200, -1, EINTR}}, {200}, 0, 0},
      {"a hang-up ends the read at once", 200, {{10, -1, EIO}}, {200}, -1, EIO},
      {"no signal: the answer", 200, {{20, 65, 0}}, {200}, 65, 0},
  };
  for (const Row& row : rows) {
    Millis clock = 1000;
    std::size_t next = 0;
    std::vector<int> asked;
    int error = -1;
    const int result = ReadForWholeTime(
        row.timeoutMs,
        [&](int ms, int& attemptError) {
          asked.push_back(ms);
          if (next >= row.attempts.size()) {
            ADD_FAILURE() << row.name << ": one attempt too many";
            attemptError = 0;
            return 0;
          }
          const Attempt& attempt = row.attempts[next++];
          clock += attempt.takes;
          attemptError = attempt.error;
          return attempt.result;
        },
        [&] { return clock; }, error);
    EXPECT_EQ(result, row.result) << row.name;
    EXPECT_EQ(error, row.error) << row.name;
    EXPECT_EQ(asked, row.asked) << row.name;
  }
}

// True when another open file holds flock on this path, as a second program
// would find it.
bool HeldElsewhere(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

class ControllerLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(otherFolder);
    for (const char* node : {"hidraw3", "hidraw4"}) std::ofstream(folder / node) << "";
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zarvo-lock-test-" + std::to_string(getpid()));
  const std::filesystem::path otherFolder = folder / "other-user";
  const HidInterfaceInfo application{(folder / "hidraw3").string(), 0x7A04, 0x4104, "1-2.3"};
  // The same controller back in its loader: another node, the same port.
  const HidInterfaceInfo loader{(folder / "hidraw4").string(), 0x7A04, 0x4106, "1-2.3"};
};

// One program per controller: the port's lock file, and the node's lock for
// programs whose lock folder is another (one that could not use the shared one).
TEST_F(ControllerLockTest, HeldByOneHolderAtATimeByPortAndByNode) {
  const HidInterfaceInfo elsewhere{(folder / "hidraw4").string(), 0x7A04, 0x4106, "1-4"};
  const LockFolders shared{folder.string(), ""};

  auto first = TryLockController(application, shared);
  ASSERT_TRUE(first);
  EXPECT_TRUE(HeldElsewhere(folder / "zarvo-update-1-2.3.lock"));
  EXPECT_FALSE(TryLockController(application, shared));
  EXPECT_FALSE(TryLockController(loader, shared)) << "the port is held across the switch";
  EXPECT_FALSE(TryLockController(application, {otherFolder.string(), ""})) << "the node is held for every user";
  {
    auto other = TryLockController(elsewhere, shared);
    EXPECT_TRUE(other) << "another port is another controller";
  }
  EXPECT_TRUE(TryLockController(loader, {otherFolder.string(), ""})) << "the loader's node is not taken yet";
  ASSERT_TRUE(first->Extend(loader));
  EXPECT_FALSE(TryLockController(loader, {otherFolder.string(), ""})) << "the loader's node is taken in";
  first.reset();
  EXPECT_TRUE(TryLockController(loader, shared)) << "released with its holder";
}

// The shared folder is writable by every user, so what lies under the lock's
// name may be anybody's: a link is never followed, a FIFO never blocks, and
// anything but a regular file is passed over for the fallback folder (the
// node lock still holds). A file it makes can be opened by every user,
// whatever the umask.
TEST_F(ControllerLockTest, TheLockFileInTheSharedFolderIsNeverSomethingElse) {
  namespace fs = std::filesystem;
  const fs::path name = folder / "zarvo-update-1-2.3.lock";
  const fs::path target = folder / "someone-elses-file";
  const fs::path fallbackFile = otherFolder / "zarvo-update-1-2.3.lock";
  struct Row {
    const char* name;
    std::function<void()> plant;
    bool usesShared;
  };
  const Row rows[] = {
      {"nothing there yet", [] {}, true},
      {"a file another program made", [&] { std::ofstream(name) << ""; }, true},
      {"a link to another file", [&] { fs::create_symlink(target, name); }, false},
      {"a dangling link", [&] { fs::create_symlink(folder / "nowhere", name); }, false},
      {"a FIFO", [&] { mkfifo(name.c_str(), 0666); }, false},
      {"a folder", [&] { fs::create_directory(name); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(target) << "keep";
    row.plant();
    const mode_t before = umask(077);
    auto held = TryLockController(application, {folder.string(), otherFolder.string()});
    umask(before);
    ASSERT_TRUE(held);
    if (row.usesShared) {
      EXPECT_TRUE(HeldElsewhere(name));
      EXPECT_FALSE(HeldElsewhere(fallbackFile));
      struct stat about {};
      ASSERT_EQ(lstat(name.c_str(), &about), 0);
      EXPECT_TRUE(S_ISREG(about.st_mode));
      EXPECT_EQ(about.st_mode & 0777, 0644u) << "every user opens it to lock it";
    } else {
      EXPECT_TRUE(HeldElsewhere(fallbackFile)) << "the fallback folder holds the port";
      EXPECT_FALSE(HeldElsewhere(target)) << "the link's target is not locked";
    }
    EXPECT_FALSE(TryLockController(application, {otherFolder.string(), ""})) << "the node is held either way";
    std::ifstream kept(target);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");
    held.reset();
    fs::remove_all(name);
    fs::remove(fallbackFile);
  }
  // A shared folder that cannot be written in (here: none there).
  auto held = TryLockController(application, {(folder / "missing").string(), otherFolder.string()});
  ASSERT_TRUE(held);
  EXPECT_TRUE(HeldElsewhere(fallbackFile));
}

}  // namespace
}  // namespace zarvo
