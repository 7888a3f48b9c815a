// The Linux backend through the channel, on umockdev's fake hidraw nodes: the
// real hidapi and libudev calls run; the test plays the controller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "hid/Hid.h"
#include "hid/hidapi/ControllerLock.h"
#include "hid/hidapi/HidapiBackend.h"
#include "support/UmockdevHidraw.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;
using test::HidrawController;
using test::HidReport;

constexpr int kAlways = -1;

class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bed.Active()) << "run this under umockdev-wrapper, as ctest does"; }

  // The next `times` opens of `path` (kAlways: every one) fail with `error`,
  // as the system refuses a node before udev has granted access to it.
  void Refuse(const std::string& path, int times, int error) { refusals[path] = {times, error}; }

  int OpenNode(const char* path, int flags) {
    auto it = refusals.find(path);
    if (it != refusals.end() && it->second.times != 0) {
      if (it->second.times > 0) --it->second.times;
      errno = it->second.error;
      return -1;
    }
    return ::open(path, flags);
  }

  // Collects the events that come within about ten seconds, up to `count`:
  // it returns as soon as it has them, so the limit costs only a failure.
  // The events of the nodes' usb and hid parents wake the monitor too and
  // are dropped, so it may return early with nothing: it is asked again.
  static std::vector<DeviceEvent> TakeEvents(IDeviceMonitor& monitor, std::size_t count) {
    std::vector<DeviceEvent> events;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (events.size() < count && std::chrono::steady_clock::now() < limit)
      for (DeviceEvent event : monitor.TakeEvents(500)) events.push_back(event);
    return events;
  }

  void ExpectOnlyFlag(std::optional<DeviceKind> expected) {
    for (const ControllerRow& row : kControllerTable) {
      EXPECT_EQ(kinds.Get(row.kind), expected == row.kind ? 1 : 0) << row.name;
    }
  }

  struct Refusal {
    int times;
    int error;
  };

  test::CUmockdevHidraw bed;  // first in, last out: the tool's handles close before it goes
  CVirtualClock clock;
  std::map<std::string, Refusal> refusals;
  CHidapiBackend backend{clock, [this](const char* path, int flags) { return OpenNode(path, flags); }};
  DeviceKindFlags kinds;
  CHid hid{backend, kinds};
};

// --- discovery ---

struct DiscoveryRow {
  const char* name;
  std::vector<HidrawController> plugged;  // in node order
  int refusedNode;                        // index of a node whose open(2) fails with EACCES, or -1
  int foundNode;                          // index of the node discovery must find, or -1
  std::optional<DeviceKind> kind;
};

void PrintTo(const DiscoveryRow& row, std::ostream* out) { *out << row.name; }

HidrawController Controller(std::uint16_t vendorId, std::uint16_t productId, bool refuseDescriptor = false) {
  HidrawController controller;
  controller.vendorId = vendorId;
  controller.productId = productId;
  controller.refuseDescriptor = refuseDescriptor;
  return controller;
}

class DiscoveryTest : public BackendTest, public ::testing::WithParamInterface<DiscoveryRow> {};

TEST_P(DiscoveryTest, FindsTheFirstKnownControllerItCanOpen) {
  const DiscoveryRow& row = GetParam();
  std::vector<std::string> nodes;
  for (const HidrawController& controller : row.plugged) nodes.push_back(bed.Plug(controller));
  if (row.refusedNode >= 0) Refuse(nodes[static_cast<std::size_t>(row.refusedNode)], kAlways, EACCES);

  // What an earlier discovery left: a failed one must not change it.
  kinds.SetOnly(row.kind == DeviceKind::D ? DeviceKind::A : DeviceKind::D);
  const auto earlierKind = kinds.Current();
  hid.UseInterface({"/dev/hidraw-earlier"});

  if (row.foundNode < 0) {
    EXPECT_EQ(hid.IsDevicePresent(), 0);
    EXPECT_EQ(hid.DevicePath(), "/dev/hidraw-earlier");
    ExpectOnlyFlag(earlierKind);
  } else {
    EXPECT_EQ(hid.IsDevicePresent(), 1);
    EXPECT_EQ(hid.DevicePath(), nodes[static_cast<std::size_t>(row.foundNode)]);
    ExpectOnlyFlag(row.kind);
  }
  EXPECT_EQ(clock.TotalSlept(), 0u);  // no arrival came, so no refused open was retried
}

INSTANTIATE_TEST_SUITE_P(
    Controllers, DiscoveryTest,
    ::testing::Values(
        DiscoveryRow{"KnownAmongUnknown", {Controller(0x046D, 0xC52B), Controller(0x7A03, 0x4102), Controller(0x1234, 0x5678)},
                     -1, 1, DeviceKind::C},
        DiscoveryRow{"FirstOfTwoKnownWins", {Controller(0x7A04, 0x4106), Controller(0x7A03, 0x4103)}, -1, 0, DeviceKind::G},
        DiscoveryRow{"VendorOfOneRowWithProductOfAnother", {Controller(0x7A03, 0x4101)}, -1, -1, std::nullopt},
        DiscoveryRow{"NodeWithoutDescriptorIsSkipped",
                     {Controller(0x7A01, 0x4101, true), Controller(0x7A05, 0x4107)}, -1, 1, DeviceKind::U},
        DiscoveryRow{"NodeRefusingAccessIsSkipped", {Controller(0x7A02, 0x4102), Controller(0x7A04, 0x4105)}, 0, 1,
                     DeviceKind::F}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(BackendTest, EnumerationListsEachNodeOnceWithItsIds) {
  // Two top-level collections: hidapi lists the node once per usage.
  HidrawController twoUsages = Controller(0x7A04, 0x4104);
  twoUsages.reportDescriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x3F,
                                0x09, 0x01, 0x81, 0x02, 0xC0, 0x06, 0x00, 0xFF, 0x09, 0x02, 0xA1, 0x01, 0x85,
                                0x02, 0x75, 0x08, 0x95, 0x3F, 0x09, 0x02, 0x91, 0x02, 0xC0};
  const std::string plain = bed.Plug(Controller(0x7A03, 0x4103));
  const std::string doubled = bed.Plug(twoUsages);

  int listedByHidapi = 0;
  hid_device_info* list = hid_enumerate(0, 0);
  for (const hid_device_info* info = list; info; info = info->next) listedByHidapi += info->path == doubled;
  hid_free_enumeration(list);
  ASSERT_EQ(listedByHidapi, 2);

  const std::vector<HidInterfaceInfo> found = backend.Enumerate();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, plain);
  EXPECT_EQ(found[0].vendorId, 0x7A03);
  EXPECT_EQ(found[0].productId, 0x4103);
  EXPECT_EQ(found[1].path, doubled);
  EXPECT_EQ(found[1].vendorId, 0x7A04);
  EXPECT_EQ(found[1].productId, 0x4104);
}

// --- access right after an arrival ---

struct AccessRow {
  const char* name;
  bool arrivalSeen;  // the monitor has just reported the controller's arrival
  int refusals;
  int error;
  bool opens;
  Millis retriedFor;
  const char* reasonPart;
};

void PrintTo(const AccessRow& row, std::ostream* out) { *out << row.name; }

class AccessTest : public BackendTest, public ::testing::WithParamInterface<AccessRow> {};

TEST_P(AccessTest, RefusedOpenIsRetriedOnlyWhileUdevMayStillGrantAccess) {
  const AccessRow& row = GetParam();
  std::unique_ptr<IDeviceMonitor> monitor;
  if (row.arrivalSeen) monitor = backend.CreateMonitor();
  const std::string node = bed.Plug(Controller(0x7A03, 0x4102));
  if (row.arrivalSeen) {
    ASSERT_EQ(TakeEvents(*monitor, 1), std::vector<DeviceEvent>{DeviceEvent::Arrival});
  }
  Refuse(node, row.refusals, row.error);

  OpenError error;
  const std::unique_ptr<IHidDevice> device = backend.Open(node, &error);
  const std::string& reason = error.text;
  EXPECT_EQ(device != nullptr, row.opens) << reason;
  EXPECT_EQ(clock.TotalSlept(), row.retriedFor);
  if (!row.opens) {
    EXPECT_NE(reason.find(node), std::string::npos) << reason;
    EXPECT_NE(reason.find(row.reasonPart), std::string::npos) << reason;
    EXPECT_EQ(error.accessDenied, row.error == EACCES) << reason;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, AccessTest,
    ::testing::Values(AccessRow{"GrantedOnTheThirdTryAfterArrival", true, 2, EACCES, true, 200, ""},
                      AccessRow{"StillRefusedASecondAfterArrival", true, kAlways, EACCES, false, 1000, kUdevRuleName},
                      AccessRow{"RefusedWithoutArrivalIsNotRetried", false, kAlways, EACCES, false, 0,
                                "udevadm control --reload-rules"},
                      AccessRow{"MissingNodeIsNotRetried", true, kAlways, ENOENT, false, 0, "No such file"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- reports through the channel ---

class ExchangeTest : public BackendTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ExchangeTest, RequestAndTwoAnswersKeepTheirBoundaries) {
  const bool numbered = GetParam();
  HidrawController controller = Controller(0x7A03, 0x4102);
  controller.reportDescriptor = test::VendorReportDescriptor(numbered);
  const std::string node = bed.Plug(controller);
  ASSERT_EQ(hid.IsDevicePresent(), 1);
  ASSERT_EQ(hid.OpenDevice(), 1);

  // The controller answers each request with two reports that echo its first byte.
  bed.SetResponder(node, [numbered](const HidReport& request) {
    std::vector<HidReport> answers;
    for (const std::uint8_t n : {std::uint8_t{1}, std::uint8_t{2}}) {
      HidReport answer(kInputReportDataSize, 0);
      answer[0] = n;
      answer[1] = request.at(1);
      answer[63] = static_cast<std::uint8_t>(0xE0 | n);
      if (numbered) answer.insert(answer.begin(), 0x01);  // hidraw puts the ID first
      answers.push_back(answer);
    }
    return answers;
  });

  const std::uint8_t frame[17] = {0x5A, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                  0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11};
  ASSERT_EQ(hid.WriteHid(frame, sizeof frame), 1);
  HidReport expected(65, 0);
  std::copy(std::begin(frame), std::end(frame), expected.begin() + 1);
  EXPECT_EQ(bed.TakeOutputs(node), std::vector<HidReport>{expected});

  std::uint8_t answer[64];
  for (const std::uint8_t n : {std::uint8_t{1}, std::uint8_t{2}}) {
    ASSERT_EQ(hid.ReadHid(answer, sizeof answer), kReadOk) << "answer " << int(n);
    EXPECT_EQ(answer[0], n);
    EXPECT_EQ(answer[1], 0x5A);
    EXPECT_EQ(answer[63], 0xE0 | n);
  }
  hid.SetReadTimeout(20);
  EXPECT_EQ(hid.ReadHid(answer, sizeof answer), kReadTimeout);  // two reports, not one merged or three

  // A 64-byte report goes out as exactly 64 bytes.
  std::uint8_t request[63];
  std::fill(std::begin(request), std::end(request), 0x33);
  request[0] = 0x01;
  ASSERT_EQ(hid.WriteHidRaw(request, sizeof request), 1);
  const auto written = bed.WaitForOutput(node, 1s);
  ASSERT_TRUE(written);
  ASSERT_EQ(written->size(), 64u);
  EXPECT_EQ(written->front(), 0x01);
  EXPECT_EQ(written->at(62), 0x33);
  EXPECT_EQ(written->back(), 0x00);
  EXPECT_FALSE(hid.DeviceGone());
}

INSTANTIATE_TEST_SUITE_P(Framing, ExchangeTest, ::testing::Values(false, true),
                         [](const auto& row) { return row.param ? "NumberedReports" : "UnnumberedReports"; });

TEST_F(BackendTest, ReadTimesOutAfterItsTimeWithStaleReportsDropped) {
  const std::string node = bed.Plug(Controller(0x7A03, 0x4103));
  ASSERT_EQ(hid.IsDevicePresent(), 1);
  bed.QueueInput(node, HidReport(64, 0x77));  // before the open: a new handle never sees it
  ASSERT_EQ(hid.OpenDevice(), 1);

  constexpr std::uint32_t kTimeoutMs = 40;
  hid.SetReadTimeout(kTimeoutMs);
  std::uint8_t answer[64] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(hid.ReadHid(answer, sizeof answer), kReadTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTimeoutMs));
  EXPECT_EQ(answer[0], 0);
  EXPECT_FALSE(hid.DeviceGone());

  bed.QueueInput(node, HidReport(64, 0x42));  // the handle still works after a time-out
  EXPECT_EQ(hid.ReadHid(answer, sizeof answer), kReadOk);
  EXPECT_EQ(answer[0], 0x42);
}

// Signals to the reading thread while a read waits: a handler that does
// nothing, without SA_RESTART, so that each one ends hidapi's poll() early.
class CSignalsToReader {
 public:
  CSignalsToReader() {
    struct sigaction interrupt {};
    interrupt.sa_handler = [](int) { ++Delivered(); };
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGUSR1, &interrupt, &m_Previous);
    Delivered() = 0;
  }
  ~CSignalsToReader() { sigaction(SIGUSR1, &m_Previous, nullptr); }
  CSignalsToReader(const CSignalsToReader&) = delete;
  CSignalsToReader& operator=(const CSignalsToReader&) = delete;
  static std::atomic<int>& Delivered() {
    static std::atomic<int> delivered{0};
    return delivered;
  }
  // Keeps signalling reader until `count` have been handled or it has ended.
  static void Send(std::thread& reader, const std::atomic<bool>& done, int count) {
    const auto bound = std::chrono::steady_clock::now() + 5s;
    while (!done && Delivered() < count && std::chrono::steady_clock::now() < bound) {
      pthread_kill(reader.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(2ms);
    }
  }

 private:
  struct sigaction m_Previous {};
};

TEST_F(BackendTest, SignalsDuringAReadNeitherEndItNorShortenIt) {
  const std::string node = bed.Plug(Controller(0x7A03, 0x4102));
  ASSERT_EQ(hid.IsDevicePresent(), 1);
  ASSERT_EQ(hid.OpenDevice(), 1);
  const CSignalsToReader signals;

  // A long read: twenty signals later it still waits, and takes the report
  // that comes then.
  hid.SetReadTimeout(10000);
  std::atomic<bool> done{false};
  std::uint32_t result = 0;
  std::uint8_t answer[64] = {};
  std::thread reader([&] {
    result = hid.ReadHid(answer, sizeof answer);
    done = true;
  });
  CSignalsToReader::Send(reader, done, 20);
  EXPECT_FALSE(done) << "a signal ended the read, as " << result;
  EXPECT_GE(CSignalsToReader::Delivered(), 20);
  bed.QueueInput(node, HidReport(64, 0x42));
  reader.join();
  EXPECT_EQ(result, kReadOk);
  EXPECT_EQ(answer[0], 0x42);
  EXPECT_FALSE(hid.DeviceGone());

  // A short read with signals all through it still lasts its whole time.
  constexpr auto kTimeout = 100ms;
  hid.SetReadTimeout(static_cast<std::uint32_t>(kTimeout.count()));
  done = false;
  CSignalsToReader::Delivered() = 0;
  const auto start = std::chrono::steady_clock::now();
  std::thread shortReader([&] {
    result = hid.ReadHid(answer, sizeof answer);
    done = true;
  });
  CSignalsToReader::Send(shortReader, done, std::numeric_limits<int>::max());
  shortReader.join();
  EXPECT_EQ(result, kReadTimeout);
  // The backend counts whole milliseconds, so the read may end up to one
  // before the time measured here from a moment inside a millisecond.
  EXPECT_GE(std::chrono::steady_clock::now() - start, kTimeout - 1ms);
  EXPECT_GT(CSignalsToReader::Delivered(), 1);
}

// --- unplugging ---

TEST_F(BackendTest, UnplugDuringReadEndsItAsGone) {
  const std::string node = bed.Plug(Controller(0x7A03, 0x4102));
  ASSERT_EQ(hid.IsDevicePresent(), 1);
  ASSERT_EQ(hid.OpenDevice(), 1);
  hid.SetReadTimeout(10000);  // a read that ends by time-out fails the test

  std::uint32_t result = 0;
  std::thread reader([&] {
    std::uint8_t answer[64];
    result = hid.ReadHid(answer, sizeof answer);
  });
  std::this_thread::sleep_for(20ms);  // let the read reach its wait; it ends the same way if not
  bed.Unplug(node);
  reader.join();

  EXPECT_EQ(result, kReadAbandoned);
  EXPECT_TRUE(hid.DeviceGone());
  const std::uint8_t frame[17] = {};
  EXPECT_EQ(hid.WriteHid(frame, sizeof frame), 0);
  EXPECT_EQ(hid.IsDevicePresent(), 0);
}

// The node lock through the real hidraw node: a second holder is refused
// until the first lets go, and the channel of the holder still works.
TEST_F(BackendTest, OneHolderOfTheControllerLockAtATime) {
  const std::string node = bed.Plug(Controller(0x7A03, 0x4102));
  ASSERT_EQ(hid.IsDevicePresent(), 1);
  ASSERT_TRUE(hid.AcquireLock());
  CHidapiBackend other(clock);
  const auto found = other.Enumerate();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(other.TryLock(found[0])) << "held by the first channel";
  EXPECT_EQ(hid.OpenDevice(), 1);
  hid.ReleaseLock();
  EXPECT_TRUE(other.TryLock(found[0]));
}

// Across the switch: the loader's new node is taken in too before the run
// talks to it, so a program that cannot see the port's lock file (another
// lock folder) is still refused there.
TEST_F(BackendTest, TheLockTakesInTheLoadersNodeAfterTheSwitch) {
  HidrawController application = Controller(0x7A04, 0x4104);
  application.port = 3;
  const std::string applicationNode = bed.Plug(application);
  ASSERT_EQ(hid.IsDevicePresent(), 1);
  ASSERT_TRUE(hid.AcquireLock());
  const std::string loaderNode = bed.Replug(applicationNode, 0x7A04, 0x4106);
  ASSERT_EQ(hid.IsDevicePresent(), 1);
  ASSERT_EQ(hid.DevicePath(), loaderNode);
  // A lock folder of its own, as a program has that cannot use the shared one.
  const std::string own = ::testing::TempDir() + "/own-locks";
  std::filesystem::create_directories(own);
  const LockFolders elsewhere{own, ""};
  auto free = TryLockController(hid.DeviceInfo(), elsewhere);
  EXPECT_TRUE(free) << "nobody holds the loader's node yet";
  free.reset();
  ASSERT_TRUE(hid.AcquireLock()) << "the run's own port";
  EXPECT_FALSE(TryLockController(hid.DeviceInfo(), elsewhere)) << "the loader's node is the run's";
  hid.ReleaseAllLocks();
  EXPECT_TRUE(TryLockController(hid.DeviceInfo(), elsewhere));
}

TEST_F(BackendTest, WriteAfterUnplugFailsAndFindsTheDeviceGone) {
  const std::string node = bed.Plug(Controller(0x7A03, 0x4102));
  OpenError error;
  const std::unique_ptr<IHidDevice> device = backend.Open(node, &error);
  ASSERT_TRUE(device) << error.text;
  const std::uint8_t report[65] = {};
  ASSERT_TRUE(device->Write(report));
  EXPECT_FALSE(device->IsGone());
  EXPECT_EQ(device->LastWriteError(), "");

  bed.Unplug(node);
  EXPECT_FALSE(device->Write(report));
  EXPECT_TRUE(device->IsGone());
  // The system's own words for the failed write, for the failure's details.
  EXPECT_EQ(device->LastWriteError(), std::strerror(ENODEV));
  EXPECT_FALSE(backend.Open(node, &error));
  EXPECT_NE(error.text.find("No such file"), std::string::npos) << error.text;
}

// --- arrival and removal ---

TEST_F(BackendTest, MonitorReportsRemovalThenArrivalUnderTheLoaderIdentity) {
  const std::string application = bed.Plug(Controller(0x7A04, 0x4104));
  ASSERT_EQ(hid.IsDevicePresent(), 1);  // the first presence check registers the monitor
  ExpectOnlyFlag(DeviceKind::E);
  IDeviceMonitor* monitor = hid.Notifications();
  ASSERT_NE(monitor, nullptr);
  ASSERT_GE(monitor->FileDescriptor(), 0);
  EXPECT_TRUE(monitor->TakeEvents(0).empty());

  // The controller switches into its loader: it leaves and comes back on a new node.
  const std::string loader = bed.Replug(application, 0x7A04, 0x4106);
  EXPECT_NE(loader, application);
  pollfd watch{monitor->FileDescriptor(), POLLIN, 0};
  EXPECT_EQ(poll(&watch, 1, 1000), 1);  // what the window's socket notifier sees
  // Only the hidraw nodes' events pass, not those of their usb and hid parents.
  EXPECT_EQ(TakeEvents(*monitor, 2), (std::vector<DeviceEvent>{DeviceEvent::Removal, DeviceEvent::Arrival}));
  EXPECT_TRUE(monitor->TakeEvents(0).empty());

  ASSERT_EQ(hid.IsDevicePresent(), 1);
  EXPECT_EQ(hid.DevicePath(), loader);
  ExpectOnlyFlag(DeviceKind::G);
  // The loader sits on the port the application left.
  const auto present = backend.Enumerate();
  ASSERT_EQ(present.size(), 1u);
  EXPECT_EQ(present[0].port, "1-1");
}

// Three controllers come and go while the tool is busy elsewhere: their
// records put out 24 events, more than the testbed's listener queue holds,
// before the monitor is read at all. The testbed's sender waits for room in
// that queue (support/UeventSendRetry.cpp) rather than overflowing it, so
// this shows that the monitor tells such a burst whole once read late, every
// node's arrival and removal in order, and that the testbed no longer aborts
// on it; what the backend does when a netlink socket overflows is not met.
TEST_F(BackendTest, MonitorReadLateTellsAWholeBurst) {
  const std::unique_ptr<IDeviceMonitor> monitor = backend.CreateMonitor();
  ASSERT_NE(monitor, nullptr);
  std::vector<DeviceEvent> told;
  std::thread busyTool([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the late read itself
    told = TakeEvents(*monitor, 6);
  });
  std::vector<std::string> nodes;
  for (const std::uint16_t pid : {std::uint16_t{0x4102}, std::uint16_t{0x4104}, std::uint16_t{0x4106}})
    nodes.push_back(bed.Plug(Controller(0x7A04, pid)));
  for (const std::string& node : nodes) bed.Unplug(node);
  busyTool.join();
  using E = DeviceEvent;
  EXPECT_EQ(told, (std::vector{E::Arrival, E::Arrival, E::Arrival, E::Removal, E::Removal, E::Removal}));
}

// Two controllers on two hub ports switch at the same moment: each loader is
// told from the other by its port alone (the second comes back first).
TEST_F(BackendTest, EachLoaderIsFoundOnThePortItsControllerLeft) {
  const std::string first = bed.Plug(Controller(0x7A04, 0x4104));
  const std::string second = bed.Plug(Controller(0x7A04, 0x4104));
  const std::vector<HidInterfaceInfo> before = backend.Enumerate();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].port, "1-1");
  EXPECT_EQ(before[1].port, "1-2");

  const std::string secondLoader = bed.Replug(second, 0x7A04, 0x4106);
  const std::string firstLoader = bed.Replug(first, 0x7A04, 0x4106);
  for (const auto& [index, loader] : {std::pair{0, firstLoader}, std::pair{1, secondLoader}}) {
    SCOPED_TRACE(loader);
    DeviceKindFlags flags;
    CHid channel(backend, flags);
    channel.SetDiscoveryFilter(FollowController(before[static_cast<std::size_t>(index)], before));
    ASSERT_EQ(channel.IsDevicePresent(), 1);
    EXPECT_EQ(channel.DevicePath(), loader);
    EXPECT_EQ(channel.DeviceInfo().port, before[static_cast<std::size_t>(index)].port);
    EXPECT_EQ(flags.Get(DeviceKind::G), 1);
  }
}

}  // namespace
}  // namespace zarvo
