// The Windows backend on what Wine presents: SetupAPI lists its own virtual
// HID devices, none of them ours; and the notification source's handling of
// WM_DEVICECHANGE.
#include <gtest/gtest.h>

#include "hid/Hid.h"
#include "hid/Identity.h"
#include "hid/win32/HidClass.h"
#include "hid/win32/Win32DeviceMonitor.h"
#include "hid/win32/Win32HidBackend.h"

namespace zarvo {
namespace {

TEST(WinHid, DiscoveryFindsNoneOfOursAndEndsCleanly) {
  CWin32HidBackend backend;
  const auto interfaces = backend.Enumerate();
  for (const auto& info : interfaces) {
    EXPECT_FALSE(info.path.empty());
    EXPECT_FALSE(MatchIdentity(info.vendorId, info.productId).has_value()) << info.path;
  }
  // Stable order: a second enumeration lists the same paths.
  const auto again = backend.Enumerate();
  ASSERT_EQ(again.size(), interfaces.size());
  for (std::size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].path, interfaces[i].path);

  DeviceKindFlags kinds;
  CHid hid(backend, kinds);
  EXPECT_EQ(hid.IsDevicePresent(), 0);
  EXPECT_EQ(hid.OpenDevice(), 0);
  std::uint8_t buffer[64];
  EXPECT_EQ(hid.ReadHid(buffer, 64), 128u);

  std::string error;
  EXPECT_EQ(backend.Open("\\\\?\\hid#vid_7a03&pid_4102#gone", &error), nullptr);
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

TEST(WinHid, DeviceChangeCodes) {
  struct Row {
    WPARAM code;
    std::optional<DeviceEvent> event;
  };
  const Row rows[] = {
      {DBT_DEVNODES_CHANGED, DeviceEvent::TreeChanged},
      {DBT_DEVICEARRIVAL, DeviceEvent::Arrival},
      {DBT_DEVICEREMOVECOMPLETE, DeviceEvent::Removal},
      {0x12340000 | DBT_DEVICEARRIVAL, DeviceEvent::Arrival},  // only the low 16 bits count
      {DBT_DEVICEQUERYREMOVE, std::nullopt},
      {DBT_DEVICEREMOVEPENDING, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(DeviceEventOfCode(row.code), row.event);
  }
}

// The command line's source: a hidden window of its own, registered for the
// HID class, turns what reaches it into events and wakes a waiting reader.
TEST(WinHid, MonitorWithItsOwnWindow) {
  auto monitor = CWin32DeviceMonitor::WithOwnWindow();
  ASSERT_NE(monitor, nullptr);
  EXPECT_TRUE(monitor->TakeEvents(0).empty());
  SendMessageW(monitor->Window(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  SendMessageW(monitor->Window(), WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, 0);
  SendMessageW(monitor->Window(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
  EXPECT_EQ(monitor->TakeEvents(1000), (std::vector<DeviceEvent>{DeviceEvent::Arrival, DeviceEvent::Removal}));
  EXPECT_TRUE(monitor->TakeEvents(0).empty());
}

}  // namespace
}  // namespace zarvo
