#include "hid/win32/Win32HidBackend.h"
#include "hid/win32/HidClass.h"

#include <cfgmgr32.h>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <mutex>
#include <string>
#include <vector>

#include "hid/win32/WideText.h"
#include "hid/win32/Win32DeviceMonitor.h"

namespace zarvo {
namespace {

// Input reports are read as the report ID and 64 data bytes unless the
// interface's reports are longer.
constexpr DWORD kInputReportLength = 1 + kInputReportDataSize;

class CHandle {
 public:
  explicit CHandle(HANDLE handle = INVALID_HANDLE_VALUE) : m_Handle(handle) {}
  ~CHandle() { Reset(); }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  HANDLE Get() const { return m_Handle; }
  bool Valid() const { return m_Handle != INVALID_HANDLE_VALUE && m_Handle != nullptr; }
  HANDLE Release() {
    HANDLE handle = m_Handle;
    m_Handle = INVALID_HANDLE_VALUE;
    return handle;
  }
  void Reset() {
    if (Valid()) CloseHandle(m_Handle);
    m_Handle = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE m_Handle;
};

HANDLE OpenPath(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED, nullptr);
}

// One overlapped transfer with an event of its own, finished (or cancelled and
// finished) before it is left: the system never writes into a buffer that the
// caller has let go.
struct Transfer {
  enum class Result { Done, TimedOut, Failed };
  Result result = Result::Failed;
  DWORD bytes = 0;
  DWORD error = 0;
};

template <typename Start>
Transfer RunOverlapped(HANDLE handle, DWORD timeoutMs, const TransferWait& waitFor, Start start) {
  Transfer t;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!overlapped.hEvent) {
    t.error = GetLastError();
    return t;
  }
  if (!start(&overlapped) && GetLastError() != ERROR_IO_PENDING) {
    t.error = GetLastError();
    CloseHandle(overlapped.hEvent);
    return t;
  }
  const bool cancelled = waitFor(overlapped.hEvent, timeoutMs) != WAIT_OBJECT_0;
  if (cancelled) CancelIoEx(handle, &overlapped);
  // After a cancel this waits until the system has let go of the buffer; a
  // transfer that completed just before the cancel still counts.
  if (GetOverlappedResult(handle, &overlapped, &t.bytes, TRUE)) {
    t.result = Transfer::Result::Done;
  } else {
    t.error = GetLastError();
    t.result = cancelled && t.error == ERROR_OPERATION_ABORTED ? Transfer::Result::TimedOut : Transfer::Result::Failed;
  }
  CloseHandle(overlapped.hEvent);
  return t;
}

struct ReportLengths {
  DWORD input = kInputReportLength;
  DWORD output = 0;  // unknown: reports go out as the channel built them
};

class CWin32HidDevice final : public IHidDevice {
 public:
  CWin32HidDevice(HANDLE writeHandle, HANDLE readHandle, ReportLengths lengths, TransferWait wait)
      : m_Write(writeHandle),
        m_Read(readHandle),
        m_InputLength(std::max(lengths.input, kInputReportLength)),
        m_OutputLength(lengths.output),
        m_Wait(std::move(wait)) {
    if (!m_Wait) m_Wait = [](HANDLE event, DWORD timeoutMs) { return WaitForSingleObject(event, timeoutMs); };
  }

  bool Write(ByteSpan report) override {
    const std::vector<std::uint8_t> bytes = PadToReportLength(report, m_OutputLength);
    const Transfer t = RunOverlapped(m_Write.Get(), kWriteTimeoutMs, m_Wait, [&](OVERLAPPED* overlapped) {
      return WriteFile(m_Write.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, overlapped) != 0;
    });
    if (t.result == Transfer::Result::Failed && IsDisconnectError(t.error)) m_Gone = true;
    // Cancelled after the time-out: the device may have taken the report.
    m_WriteUnconfirmed = t.result == Transfer::Result::TimedOut;
    const bool done = t.result == Transfer::Result::Done && t.bytes == bytes.size();
    std::string error;
    if (t.result == Transfer::Result::Failed) error = SystemErrorText(t.error);
    else if (t.result == Transfer::Result::Done && !done)
      error = "only " + std::to_string(t.bytes) + " of " + std::to_string(bytes.size()) + " bytes were written";
    {
      std::lock_guard lock(m_ErrorLock);
      m_WriteError = std::move(error);
    }
    return done;
  }

  bool LastWriteUnconfirmed() const override { return m_WriteUnconfirmed; }
  std::string LastWriteError() const override {
    std::lock_guard lock(m_ErrorLock);
    return m_WriteError;
  }

  ReadStatus Read(InputReport& data, std::uint32_t timeoutMs) override {
    std::vector<std::uint8_t> area(m_InputLength);
    const Transfer t = RunOverlapped(m_Read.Get(), timeoutMs, m_Wait, [&](OVERLAPPED* overlapped) {
      return ReadFile(m_Read.Get(), area.data(), m_InputLength, nullptr, overlapped) != 0;
    });
    if (t.result == Transfer::Result::Done && t.bytes > 0) {
      // Byte 0 is the report ID; the channel takes the data after it.
      data.fill(0);
      const std::size_t n = std::min<std::size_t>(t.bytes - 1, data.size());
      std::copy_n(area.begin() + 1, n, data.begin());
      return ReadStatus::Report;
    }
    if (t.result == Transfer::Result::Failed && IsDisconnectError(t.error)) m_Gone = true;
    return m_Gone ? ReadStatus::Gone : ReadStatus::Timeout;
  }

  bool IsGone() const override { return m_Gone; }

 private:
  CHandle m_Write;
  CHandle m_Read;
  DWORD m_InputLength;
  DWORD m_OutputLength;
  TransferWait m_Wait;
  std::atomic<bool> m_Gone{false};
  std::atomic<bool> m_WriteUnconfirmed{false};
  mutable std::mutex m_ErrorLock;  // the writer sets the text; the run reads it when it ends
  std::string m_WriteError;
};

ReportLengths ReportLengthsOf(HANDLE handle) {
  ReportLengths lengths;
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!HidD_GetPreparsedData(handle, &preparsed)) return lengths;
  HIDP_CAPS caps{};
  if (HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
    lengths.input = caps.InputReportByteLength;
    lengths.output = caps.OutputReportByteLength;
  }
  HidD_FreePreparsedData(preparsed);
  return lengths;
}

// The interface's path, and the device node it belongs to in *device. The
// size is asked for afresh before each request, so a path that grew in
// between gets a buffer of the new size; after kDetailRequestAttempts failures
// the interface is given up.
std::optional<std::wstring> InterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData,
                                          SP_DEVINFO_DATA* device) {
  for (int attempt = 0; attempt < kDetailRequestAttempts; ++attempt) {
    DWORD needed = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    // Kept in 8-byte units for the record's alignment.
    std::vector<std::uint64_t> buffer((needed + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // The size of the record's fixed part, not of the buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, needed, nullptr, device))
      return std::wstring(detail->DevicePath);
  }
  return std::nullopt;
}

std::wstring InstanceIdOf(DEVINST node) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return id;
}

// A text property of a device node; of a list, the first text.
std::wstring FirstTextProperty(DEVINST node, ULONG property) {
  ULONG type = 0;
  ULONG size = 0;
  if (CM_Get_DevNode_Registry_PropertyW(node, property, &type, nullptr, &size, 0) != CR_BUFFER_SMALL || size == 0)
    return {};
  // Two spare characters: the nulls that end a text or a list, should the
  // stored value lack them.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
  if (CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer.data(), &size, 0) != CR_SUCCESS) return {};
  if (type != REG_SZ && type != REG_MULTI_SZ) return {};
  return buffer.data();
}

// Where the USB device that a HID interface's device node belongs to sits:
// its location path, else its location ("Port_#0003.Hub_#0001"). Empty when
// the node is not on USB, or the system does not tell.
std::string UsbPortOf(DEVINST node) {
  // Bounded: a device tree is never this deep.
  for (int depth = 0; depth < 32; ++depth) {
    switch (KindOfDeviceNode(InstanceIdOf(node))) {
      case DeviceNodeKind::UsbDevice:
        for (const ULONG property : {CM_DRP_LOCATION_PATHS, CM_DRP_LOCATION_INFORMATION}) {
          const std::wstring location = FirstTextProperty(node, property);
          if (!location.empty()) return Utf8FromWide(location);
        }
        return {};
      case DeviceNodeKind::Hid:
      case DeviceNodeKind::UsbInterface:
        break;
      case DeviceNodeKind::Other:
        return {};
    }
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return {};
    node = parent;
  }
  return {};
}

// The name of a lock object. Global\, not Local\: Local\ is one session's
// own, and the program of another user (fast user switching, a remote
// session, a service in session 0) runs in another session; Global\ is one
// namespace for the whole machine, and any user may make an event in it
// (only file mappings there need a privilege). A backslash would make the
// name a path into folders that do not exist; case is folded, since the
// system does not tell two paths apart by it.
std::wstring LockObjectName(const wchar_t* kind, const std::string& key) {
  std::wstring name = std::wstring(L"Global\\zarvo-update-") + kind;
  for (const wchar_t c : WideFromUtf8(key)) name += c == L'\\' ? L'_' : static_cast<wchar_t>(std::towlower(c));
  return name;
}

enum class Hold { Taken, Held, Unavailable };

// A named event whose mere existence is the hold: the name lives as long as
// some program has a handle to it open, and the system closes a program's
// handles when it ends, however it ends. Unlike a mutex it belongs to no
// thread, so any thread may release it.
Hold TakeNamedEvent(const std::wstring& name, HANDLE& out) {
  out = nullptr;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  const DWORD error = GetLastError();
  if (event && error == ERROR_ALREADY_EXISTS) {
    CloseHandle(event);
    return Hold::Held;
  }
  // Made by a program that runs with other rights (elevated, or another
  // user's): held all the same.
  if (!event && error == ERROR_ACCESS_DENIED) return Hold::Held;
  // Any other failure is no sign of another holder: the run goes on unlocked,
  // rather than every controller being refused.
  if (!event) return Hold::Unavailable;
  out = event;
  return Hold::Taken;
}

// The port's event, and one for each interface (path) of the controller that
// the run opens: the loader comes back under another path on the same port.
class CWin32ControllerLock final : public IControllerLock {
 public:
  CWin32ControllerLock() = default;
  ~CWin32ControllerLock() override {
    for (HANDLE event : m_Events) CloseHandle(event);
  }
  CWin32ControllerLock(const CWin32ControllerLock&) = delete;
  CWin32ControllerLock& operator=(const CWin32ControllerLock&) = delete;

  // False when another program holds it.
  bool Take(const std::wstring& name) {
    HANDLE event = nullptr;
    if (TakeNamedEvent(name, event) == Hold::Held) return false;
    if (event) m_Events.push_back(event);
    return true;
  }

  bool Extend(const HidInterfaceInfo& device) override { return Take(LockObjectName(L"node-", device.path)); }

 private:
  std::vector<HANDLE> m_Events;
};

}  // namespace

DeviceNodeKind KindOfDeviceNode(std::wstring_view instanceId) {
  // The enumerator, the hardware part, the instance part, between backslashes.
  const auto upper = [](std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(c));
    return out;
  };
  const std::size_t first = instanceId.find(L'\\');
  if (first == std::wstring_view::npos) return DeviceNodeKind::Other;
  const std::wstring enumerator = upper(instanceId.substr(0, first));
  if (enumerator == L"HID") return DeviceNodeKind::Hid;
  if (enumerator != L"USB") return DeviceNodeKind::Other;
  // One interface of a composite device: its number is no part of the port,
  // and a controller's loader may be a device with a single interface.
  const std::wstring hardware = upper(instanceId.substr(first + 1, instanceId.find(L'\\', first + 1) - first - 1));
  return hardware.find(L"&MI_") == std::wstring::npos ? DeviceNodeKind::UsbDevice : DeviceNodeKind::UsbInterface;
}

std::vector<std::uint8_t> PadToReportLength(ByteSpan report, std::size_t outputLength) {
  std::vector<std::uint8_t> bytes(report.begin(), report.end());
  if (bytes.size() < outputLength) bytes.resize(outputLength, 0);
  return bytes;
}

bool IsDisconnectError(DWORD error) {
  switch (error) {
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_BAD_COMMAND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_REMOVED:
      return true;
    default:
      return false;
  }
}

std::optional<DeviceEvent> DeviceEventOfCode(WPARAM code, LPARAM data) {
  // A top-level window also hears of volumes and ports coming and going:
  // arrival and removal count only for device interfaces (the registration
  // names the HID class).
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  const bool deviceInterface = header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE;
  switch (code & 0xFFFF) {
    case DBT_DEVNODES_CHANGED: return DeviceEvent::TreeChanged;
    case DBT_DEVICEARRIVAL: return deviceInterface ? std::optional(DeviceEvent::Arrival) : std::nullopt;
    case DBT_DEVICEREMOVECOMPLETE: return deviceInterface ? std::optional(DeviceEvent::Removal) : std::nullopt;
    default: return std::nullopt;
  }
}

std::vector<HidInterfaceInfo> CWin32HidBackend::Enumerate() {
  std::vector<HidInterfaceInfo> found;
  GUID hidClass;
  HidD_GetHidGuid(&hidClass);
  HDEVINFO set = SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return found;
  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof(interfaceData);
  for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &interfaceData); ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    const auto path = InterfacePath(set, interfaceData, &device);
    if (!path) continue;
    CHandle handle(OpenPath(*path, 0));
    if (!handle.Valid()) continue;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    if (!HidD_GetAttributes(handle.Get(), &attributes)) continue;
    found.push_back({Utf8FromWide(*path), attributes.VendorID, attributes.ProductID, UsbPortOf(device.DevInst)});
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

std::unique_ptr<IHidDevice> CWin32HidBackend::Open(const std::string& path, OpenError* error) {
  const std::wstring widePath = WideFromUtf8(path);
  CHandle write(OpenPath(widePath, GENERIC_WRITE));
  CHandle read(write.Valid() ? OpenPath(widePath, GENERIC_READ) : INVALID_HANDLE_VALUE);
  if (!write.Valid() || !read.Valid()) {
    const DWORD code = GetLastError();
    if (error) *error = {"cannot open " + path + ": " + SystemErrorText(code), code == ERROR_ACCESS_DENIED, ""};
    return nullptr;
  }
  const ReportLengths lengths = ReportLengthsOf(read.Get());
  return std::make_unique<CWin32HidDevice>(write.Release(), read.Release(), lengths, TransferWait{});
}

std::unique_ptr<IHidDevice> DeviceOnHandles(HANDLE writeHandle, HANDLE readHandle, std::size_t outputLength,
                                            TransferWait wait) {
  ReportLengths lengths;
  lengths.output = static_cast<DWORD>(outputLength);
  return std::make_unique<CWin32HidDevice>(writeHandle, readHandle, lengths, std::move(wait));
}

std::unique_ptr<IDeviceMonitor> CWin32HidBackend::CreateMonitor() {
  if (m_NotifyWindow) return CWin32DeviceMonitor::ForWindow(m_NotifyWindow);
  return CWin32DeviceMonitor::WithOwnWindow();
}

std::unique_ptr<IControllerLock> CWin32HidBackend::TryLock(const HidInterfaceInfo& device) {
  auto lock = std::make_unique<CWin32ControllerLock>();
  if (!lock->Take(LockObjectName(L"", device.port.empty() ? device.path : device.port))) return nullptr;
  if (!lock->Extend(device)) return nullptr;
  return lock;
}

}  // namespace zarvo
