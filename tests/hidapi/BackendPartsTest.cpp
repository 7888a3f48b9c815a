// The pieces of the Linux backend that need no device: report framing from
// the descriptor, the order of the interfaces, and the fallback monitor.
#include <gtest/gtest.h>

#include <algorithm>

#include "hid/hidapi/HidapiBackend.h"
#include "hid/hidapi/PollingMonitor.h"
#include "hid/hidapi/ReportDescriptor.h"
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
      : monitor([this] { ++scans; return present; }, clock, [this] { ++arrivals; }) {}

  std::vector<HidInterfaceInfo> present = {{"/dev/hidraw0", 0x7A03, 0x4102}};
  int scans = 0;
  int arrivals = 0;
  VirtualClock clock;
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

TEST_F(PollingMonitorTest, ReportsTreeChangedOnceForEachChange) {
  present.push_back({"/dev/hidraw1", 0x7A04, 0x4104});
  EXPECT_EQ(monitor.TakeEvents(5000), std::vector<DeviceEvent>{DeviceEvent::TreeChanged});
  EXPECT_EQ(clock.Now(), 1000u);  // returns at the scan that saw it
  EXPECT_EQ(arrivals, 1);
  EXPECT_TRUE(monitor.TakeEvents(1500).empty());

  // The same node under another identity is a change and an arrival; a node
  // leaving is a change only.
  present[1].productId = 0x4106;
  EXPECT_EQ(monitor.TakeEvents(1000), std::vector<DeviceEvent>{DeviceEvent::TreeChanged});
  EXPECT_EQ(arrivals, 2);
  present.pop_back();
  EXPECT_EQ(monitor.TakeEvents(1000), std::vector<DeviceEvent>{DeviceEvent::TreeChanged});
  EXPECT_EQ(arrivals, 2);
}

}  // namespace
}  // namespace zarvo
