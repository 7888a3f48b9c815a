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

// The data of a WM_DEVICECHANGE: what kind of device it is about.
DEV_BROADCAST_DEVICEINTERFACE_W HidInterfaceBroadcast() {
  DEV_BROADCAST_DEVICEINTERFACE_W data{};
  data.dbcc_size = sizeof(data);
  data.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HidD_GetHidGuid(&data.dbcc_classguid);
  return data;
}

TEST(WinHid, DeviceChangeCodes) {
  auto hid = HidInterfaceBroadcast();
  DEV_BROADCAST_VOLUME volume{};
  volume.dbcv_size = sizeof(volume);
  volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  const auto hidData = reinterpret_cast<LPARAM>(&hid);
  const auto volumeData = reinterpret_cast<LPARAM>(&volume);
  struct Row {
    WPARAM code;
    LPARAM data;
    std::optional<DeviceEvent> event;
  };
  const Row rows[] = {
      {DBT_DEVNODES_CHANGED, 0, DeviceEvent::TreeChanged},
      {DBT_DEVICEARRIVAL, hidData, DeviceEvent::Arrival},
      {DBT_DEVICEREMOVECOMPLETE, hidData, DeviceEvent::Removal},
      {0x12340000 | DBT_DEVICEARRIVAL, hidData, DeviceEvent::Arrival},  // only the low 16 bits count
      {DBT_DEVICEARRIVAL, volumeData, std::nullopt},                  // a USB stick
      {DBT_DEVICEREMOVECOMPLETE, volumeData, std::nullopt},
      {DBT_DEVICEARRIVAL, 0, std::nullopt},
      {DBT_DEVICEQUERYREMOVE, hidData, std::nullopt},
      {DBT_DEVICEREMOVEPENDING, hidData, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(DeviceEventOfCode(row.code, row.data), row.event);
  }
}

TEST(WinHid, OutputReportsGoOutAtTheInterfacesLength) {
  const std::vector<std::uint8_t> report{0x81, 1, 2, 3};
  struct Row {
    std::size_t outputLength;
    std::vector<std::uint8_t> sent;
  };
  const Row rows[] = {
      {0, report},                                     // length unknown: as built
      {4, report},                                     // exact
      {6, {0x81, 1, 2, 3, 0, 0}},                      // shorter: zeros after it
      {3, report},                                     // longer: as built, the system refuses it
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.outputLength);
    EXPECT_EQ(PadToReportLength(report, row.outputLength), row.sent);
  }
}

// The command line's source: a hidden window of its own, registered for the
// HID class, turns what reaches it into events and wakes a waiting reader.
TEST(WinHid, MonitorWithItsOwnWindow) {
  auto monitor = CWin32DeviceMonitor::WithOwnWindow();
  ASSERT_NE(monitor, nullptr);
  EXPECT_TRUE(monitor->TakeEvents(0).empty());
  auto hid = HidInterfaceBroadcast();
  const auto data = reinterpret_cast<LPARAM>(&hid);
  SendMessageW(monitor->Window(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, data);
  SendMessageW(monitor->Window(), WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, data);
  SendMessageW(monitor->Window(), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, data);
  EXPECT_EQ(monitor->TakeEvents(1000), (std::vector<DeviceEvent>{DeviceEvent::Arrival, DeviceEvent::Removal}));
  EXPECT_TRUE(monitor->TakeEvents(0).empty());
}

}  // namespace
}  // namespace zarvo
