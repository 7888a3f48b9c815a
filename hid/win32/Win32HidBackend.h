#pragma once
// The Windows backend: SetupAPI lists the HID interfaces, the HID class
// library reads their IDs, and each open controller has two handles, one for
// writing output reports and one for overlapped reads of input reports.
// Arrival and removal come as WM_DEVICECHANGE to a window registered for the
// HID interface class.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hid/HidBackend.h"
#include "hid/win32/Win32.h"

namespace zarvo {

// How often one interface's path is asked for before discovery gives that
// interface up (a path that keeps growing between the two requests).
inline constexpr int kDetailRequestAttempts = 3;
// A write that the system has not finished by then is cancelled and fails,
// as Linux's HID driver bounds a write. The report may have gone out all the
// same: the device says so through LastWriteUnconfirmed.
inline constexpr DWORD kWriteTimeoutMs = 5000;

// Waits on an overlapped transfer's event for at most timeoutMs, as
// WaitForSingleObject does (which it is, but in tests).
using TransferWait = std::function<DWORD(HANDLE event, DWORD timeoutMs)>;

class CWin32HidBackend final : public IHidBackend {
 public:
  // The window whose WM_DEVICECHANGE handler feeds the notification source
  // (the dialog's); without one the source keeps a hidden window of its own
  // on a thread of its own (the command line).
  void SetNotifyWindow(HWND window) { m_NotifyWindow = window; }

  // Every present HID interface whose IDs can be read, in SetupAPI's order.
  // The IDs are read through a handle that asks for no access, so nothing
  // is opened for reading or writing here. The port is the location of the
  // USB device above the interface.
  std::vector<HidInterfaceInfo> Enumerate() override;
  // A write handle and an overlapped read handle on the path.
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error = nullptr) override;
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override;
  // Named objects in the machine's namespace (Global\), seen from every
  // session: one after the port (after the path when the port is not
  // known), and one after each interface's path that the run opens.
  std::unique_ptr<IControllerLock> TryLock(const HidInterfaceInfo& device) override;

 private:
  HWND m_NotifyWindow = nullptr;
};

// The device on a handle for writing and one for reading, both opened for
// overlapped transfers; it closes them. Output reports go out at outputLength
// (0: as built). wait: empty for WaitForSingleObject.
std::unique_ptr<IHidDevice> DeviceOnHandles(HANDLE writeHandle, HANDLE readHandle, std::size_t outputLength,
                                            TransferWait wait = {});

// What a WM_DEVICECHANGE (code and its data) means to the dialog; only the
// low 16 bits of the code count. Empty for what it ignores.
std::optional<DeviceEvent> DeviceEventOfCode(WPARAM code, LPARAM data);

// Windows takes an output report only at the interface's full output report
// length: a shorter report goes out with zeros after the bytes the channel
// built; a longer one goes as it is (and the system refuses it).
std::vector<std::uint8_t> PadToReportLength(ByteSpan report, std::size_t outputLength);

// A read or write that failed with this error found the device gone.
bool IsDisconnectError(DWORD error);

// A device node between a HID interface and its USB port, by its instance ID
// (USB\VID_7A03&PID_4102&MI_02\6&1a2b&0&0002). The walk up from the
// interface passes HID nodes and interfaces of composite devices, and stops
// at the USB device or at anything else (Bluetooth, a virtual bus).
enum class DeviceNodeKind { Hid, UsbInterface, UsbDevice, Other };
DeviceNodeKind KindOfDeviceNode(std::wstring_view instanceId);

}  // namespace zarvo
