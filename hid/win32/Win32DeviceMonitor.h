#pragma once
// Arrival and removal of HID interfaces, from WM_DEVICECHANGE. Registered
// either for a window that the program already has (its window procedure
// calls OnDeviceChange), or for a hidden message-only window that the monitor
// keeps on a thread of its own.
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "hid/HidBackend.h"
#include "hid/win32/Win32.h"

namespace zarvo {

class CWin32DeviceMonitor final : public IDeviceMonitor {
 public:
  // Registers recipient for the HID interface class. Null when the
  // registration fails.
  static std::unique_ptr<CWin32DeviceMonitor> ForWindow(HWND recipient);
  // Makes the hidden window and its thread and registers that window.
  static std::unique_ptr<CWin32DeviceMonitor> WithOwnWindow();
  ~CWin32DeviceMonitor() override;
  CWin32DeviceMonitor(const CWin32DeviceMonitor&) = delete;
  CWin32DeviceMonitor& operator=(const CWin32DeviceMonitor&) = delete;

  // A WM_DEVICECHANGE reached the registered window.
  void OnDeviceChange(WPARAM code, LPARAM data);
  std::vector<DeviceEvent> TakeEvents(std::uint32_t timeoutMs) override;
  // The registered window.
  HWND Window() const { return m_Window; }

 private:
  CWin32DeviceMonitor() = default;
  bool Register(HWND window);
  void RunOwnWindow(std::promise<bool>& ready);
  static LRESULT CALLBACK OwnWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_Window = nullptr;
  HDEVNOTIFY m_Registration = nullptr;
  std::thread m_Thread;  // only with a window of its own
  std::mutex m_Mutex;
  std::condition_variable m_Arrived;
  std::deque<DeviceEvent> m_Events;
};

}  // namespace zarvo
