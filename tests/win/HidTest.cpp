// The Windows backend on what Wine presents: SetupAPI lists its own virtual
// HID devices, none of them ours; the notification source's handling of
// WM_DEVICECHANGE; and the lock that keeps a controller to one program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwctype>
#include <string>
#include <thread>

#include "hid/Hid.h"
#include "hid/Identity.h"
#include "hid/win32/HidClass.h"
#include "hid/win32/WideText.h"
#include "hid/win32/Win32DeviceMonitor.h"
#include "hid/win32/Win32HidBackend.h"

namespace zarvo {
namespace {

// The variable that makes this program the other program of
// ControllerLockEndsWithItsProgram: "<ready event> <parent process> <port>".
constexpr wchar_t kLockHolderVariable[] = L"ZARVO_LOCK_HOLDER";

// Started so, the process takes the port's lock, says so through the event,
// and waits until it is killed (or its parent ends); the tests never run in it.
const bool g_StartedAsLockHolder = [] {
  wchar_t value[1024] = {};
  if (GetEnvironmentVariableW(kLockHolderVariable, value, 1024) == 0) return false;
  wchar_t* rest = nullptr;
  const auto ready = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(value, &rest, 10)));
  const auto parent = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(rest, &rest, 10)));
  CWin32HidBackend backend;
  const auto lock = backend.TryLock({"", 0, 0, Utf8FromWide(rest + 1)});
  if (!lock) ExitProcess(2);
  SetEvent(ready);
  WaitForSingleObject(parent, INFINITE);
  ExitProcess(0);
}();

// A port that no other test process uses.
std::string UniquePort(const std::string& name) {
  return "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(" + std::to_string(GetCurrentProcessId()) + ")#" + name;
}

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
      EXPECT_EQ(bounds, std::vector<DWORD>{5000});  // the 5 s bound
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

TEST(WinHid, DeviceNodeKinds) {
  struct Row {
    const wchar_t* id;
    DeviceNodeKind kind;
  };
  const Row rows[] = {
      {L"HID\\VID_7A03&PID_4102&MI_02\\7&2e1a5e5f&0&0000", DeviceNodeKind::Hid},
      {L"USB\\VID_7A03&PID_4102\\5&38e1c6b1&0&3", DeviceNodeKind::UsbDevice},
      {L"USB\\VID_7A03&PID_4102&MI_02\\6&1a2b&0&0002", DeviceNodeKind::UsbInterface},
      {L"usb\\vid_7a03&pid_4102&mi_00\\6&1a2b&0&0000", DeviceNodeKind::UsbInterface},
      // Only the hardware part tells an interface: a serial number may hold anything.
      {L"USB\\VID_7A03&PID_4104\\AB&MI_01", DeviceNodeKind::UsbDevice},
      {L"USB\\ROOT_HUB30\\4&1b2c&0&0", DeviceNodeKind::UsbDevice},
      {L"USBSTOR\\DISK&VEN_X\\1", DeviceNodeKind::Other},
      {L"HIDCLASS\\X\\1", DeviceNodeKind::Other},
      {L"BTHENUM\\{00001124-0000-1000-8000-00805f9b34fb}_VID&0002054c\\8&1", DeviceNodeKind::Other},
      {L"WINEBUS\\VID_045E&PID_028E\\0", DeviceNodeKind::Other},
      {L"USB", DeviceNodeKind::Other},
      {L"", DeviceNodeKind::Other},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Utf8FromWide(row.id));
    EXPECT_EQ(KindOfDeviceNode(row.id), row.kind);
  }
}

// One program per controller. The lock names the port, so it holds whatever
// identity the controller has there; another port is another lock; without a
// port the path names it. Each interface the run opens is held too, the
// loader's once taken in. The lock goes with its object, on whatever thread.
TEST(WinHid, ControllerLockPerPort) {
  CWin32HidBackend backend;
  const std::string pid = std::to_string(GetCurrentProcessId());
  const HidInterfaceInfo application{"\\\\?\\hid#vid_7a03&pid_4101#1&" + pid, 0x7A03, 0x4101, UniquePort("a")};
  HidInterfaceInfo loader{"\\\\?\\hid#vid_7a03&pid_4102#2&" + pid, 0x7A03, 0x4102, application.port};
  HidInterfaceInfo otherPort = application;
  otherPort.port = UniquePort("b");
  otherPort.path += "-b";
  // The loader's interface, as a program sees it that names the port otherwise.
  HidInterfaceInfo loaderElsewhere = loader;
  loaderElsewhere.port = UniquePort("c");

  auto held = backend.TryLock(application);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(backend.TryLock(application), nullptr);
  EXPECT_EQ(backend.TryLock(loader), nullptr);
  EXPECT_NE(backend.TryLock(otherPort), nullptr);
  HidInterfaceInfo applicationElsewhere = application;
  applicationElsewhere.port = UniquePort("d");
  EXPECT_EQ(backend.TryLock(applicationElsewhere), nullptr) << "the interface itself is held";
  EXPECT_NE(backend.TryLock(loaderElsewhere), nullptr) << "the loader's interface is not taken in yet";
  ASSERT_TRUE(held->Extend(loader));
  EXPECT_EQ(backend.TryLock(loaderElsewhere), nullptr) << "the loader's interface is taken in";
  std::thread([&] { held.reset(); }).join();
  EXPECT_NE(backend.TryLock(loader), nullptr);

  // Paths hold backslashes, which a name may not.
  const HidInterfaceInfo noPort{"\\\\?\\hid#vid_7a03&pid_4102#" + pid + "\\a", 0x7A03, 0x4102, ""};
  HidInterfaceInfo otherPath = noPort;
  otherPath.path = "\\\\?\\hid#vid_7a03&pid_4102#" + pid + "\\b";
  const auto byPath = backend.TryLock(noPort);
  ASSERT_NE(byPath, nullptr);
  EXPECT_EQ(backend.TryLock(noPort), nullptr);
  EXPECT_NE(backend.TryLock(otherPath), nullptr);
}

// The lock lives in the machine's namespace, which the programs of every
// session see, not in this session's own.
TEST(WinHid, ControllerLockIsSeenFromEverySession) {
  CWin32HidBackend backend;
  const HidInterfaceInfo device{"\\\\?\\hid#vid_7a03&pid_4102#g", 0x7A03, 0x4102, UniquePort("global")};
  std::wstring name = L"Global\\zarvo-update-";
  for (const wchar_t c : WideFromUtf8(device.port)) name += static_cast<wchar_t>(std::towlower(c));
  const auto held = backend.TryLock(device);
  ASSERT_NE(held, nullptr);
  HANDLE seen = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
  EXPECT_NE(seen, nullptr) << "no event " << Utf8FromWide(name);
  if (seen) CloseHandle(seen);
}

// A program that holds a lock and is killed holds it no longer.
TEST(WinHid, ControllerLockEndsWithItsProgram) {
  ASSERT_FALSE(g_StartedAsLockHolder);
  CWin32HidBackend backend;
  const HidInterfaceInfo device{"\\\\?\\hid#vid_7a03&pid_4102#k", 0x7A03, 0x4102, UniquePort("killed")};
  SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
  HANDLE ready = CreateEventW(&inherited, TRUE, FALSE, nullptr);
  HANDLE self = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self, SYNCHRONIZE,
                              TRUE, 0));
  const std::wstring value = std::to_wstring(reinterpret_cast<std::uintptr_t>(ready)) + L" " +
                             std::to_wstring(reinterpret_cast<std::uintptr_t>(self)) + L" " +
                             WideFromUtf8(device.port);
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring commandLine = L"\"" + std::wstring(program) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  SetEnvironmentVariableW(kLockHolderVariable, value.c_str());
  const bool started =
      CreateProcessW(program, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
  SetEnvironmentVariableW(kLockHolderVariable, nullptr);
  ASSERT_TRUE(started);

  // Bounds, not pauses: the child says at once that it holds the lock.
  const HANDLE waits[] = {ready, child.hProcess};
  EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(backend.TryLock(device), nullptr);
  TerminateProcess(child.hProcess, 1);
  EXPECT_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
  EXPECT_NE(backend.TryLock(device), nullptr);
  for (HANDLE handle : {child.hProcess, child.hThread, ready, self}) CloseHandle(handle);
}

}  // namespace
}  // namespace zarvo
