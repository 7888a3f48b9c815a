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

  OpenError error;
  EXPECT_EQ(backend.Open("\\\\?\\hid#vid_7a03&pid_4102#gone", &error), nullptr);
  EXPECT_NE(error.text.find("cannot open"), std::string::npos);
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

// A pipe stands in for the interface's write handle: nothing takes what is
// written until the test reads the far end, so a write stays pending there as
// one the device does not take.
class CPipeInterface {
 public:
  CPipeInterface() {
    static int count = 0;
    const std::wstring name = L"\\\\.\\pipe\\zarvo-write-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++count);
    m_Far = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 0, 0, 0,
                             nullptr);
    m_Near = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  }
  ~CPipeInterface() { CloseFar(); }
  CPipeInterface(const CPipeInterface&) = delete;
  CPipeInterface& operator=(const CPipeInterface&) = delete;

  bool Valid() const { return m_Far != INVALID_HANDLE_VALUE && m_Near != INVALID_HANDLE_VALUE; }
  // The device closes it.
  HANDLE Near() const { return m_Near; }
  // What is waiting in the pipe, up to count bytes.
  std::vector<std::uint8_t> TakeFar(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD read = 0;
    if (!ReadFile(m_Far, bytes.data(), static_cast<DWORD>(count), nullptr, &overlapped) &&
        GetLastError() == ERROR_IO_PENDING && WaitForSingleObject(overlapped.hEvent, 1000) != WAIT_OBJECT_0)
      CancelIoEx(m_Far, &overlapped);
    GetOverlappedResult(m_Far, &overlapped, &read, TRUE);
    CloseHandle(overlapped.hEvent);
    bytes.resize(read);
    return bytes;
  }
  void CloseFar() {
    if (m_Far != INVALID_HANDLE_VALUE) CloseHandle(m_Far);
    m_Far = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE m_Far = INVALID_HANDLE_VALUE;
  HANDLE m_Near = INVALID_HANDLE_VALUE;
};

// A write that the system has not finished within 5 s is cancelled; the
// device may have taken it all the same, so it counts as unconfirmed, and
// only until the next write. The wait is the test's: it stands for the 5 s
// passing, or for the far end taking the report within them.
TEST(WinHid, CancelledWriteIsUnconfirmed) {
  EXPECT_EQ(kWriteTimeoutMs, 5000u);
  CPipeInterface pipe;
  ASSERT_TRUE(pipe.Valid());
  enum class Reader { TakesNothing, TakesIt, TakesItAtTheLastMoment, Closes };
  Reader reader = Reader::TakesNothing;
  std::vector<DWORD> bounds;
  std::vector<std::uint8_t> taken;
  auto device = DeviceOnHandles(pipe.Near(), INVALID_HANDLE_VALUE, 0, [&](HANDLE, DWORD timeoutMs) -> DWORD {
    bounds.push_back(timeoutMs);
    if (reader == Reader::TakesNothing) return WAIT_TIMEOUT;
    taken = pipe.TakeFar(64);
    return reader == Reader::TakesIt ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  });
  std::vector<std::uint8_t> report(64, 0x5A);
  report[0] = 0x81;
  EXPECT_FALSE(device->LastWriteUnconfirmed());

  struct Step {
    Reader reader;
    bool written;
    bool unconfirmed;
  };
  const Step steps[] = {
      {Reader::TakesNothing, false, true},
      {Reader::TakesIt, true, false},
      {Reader::TakesNothing, false, true},
      {Reader::TakesItAtTheLastMoment, true, false},  // done before the cancel: it counts
      {Reader::TakesNothing, false, true},
      {Reader::Closes, false, false},  // refused at once: a failure, not a time-out
  };
  std::uint8_t number = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.reader));
    // Each report is its own: a cancelled one must not be what arrives next.
    report[1] = ++number;
    reader = step.reader;
    taken.clear();
    bounds.clear();
    if (reader == Reader::Closes) pipe.CloseFar();
    EXPECT_EQ(device->Write(report), step.written);
    EXPECT_EQ(device->LastWriteUnconfirmed(), step.unconfirmed);
    if (step.written) {
      EXPECT_EQ(taken, report);
    }
    if (reader == Reader::Closes) {
      EXPECT_TRUE(bounds.empty());
    } else {
      EXPECT_EQ(bounds, std::vector<DWORD>{kWriteTimeoutMs});
    }
  }
  // A time-out is not a departure.
  EXPECT_FALSE(device->IsGone());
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
