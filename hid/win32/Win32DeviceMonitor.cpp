#include "hid/win32/Win32DeviceMonitor.h"
#include "hid/win32/HidClass.h"

#include "hid/win32/Win32HidBackend.h"

namespace zarvo {
namespace {

constexpr wchar_t kWindowClass[] = L"ZarvoDeviceMonitor";

}  // namespace

std::unique_ptr<CWin32DeviceMonitor> CWin32DeviceMonitor::ForWindow(HWND recipient) {
  std::unique_ptr<CWin32DeviceMonitor> monitor(new CWin32DeviceMonitor());
  if (!monitor->Register(recipient)) return nullptr;
  return monitor;
}

std::unique_ptr<CWin32DeviceMonitor> CWin32DeviceMonitor::WithOwnWindow() {
  std::unique_ptr<CWin32DeviceMonitor> monitor(new CWin32DeviceMonitor());
  std::promise<bool> ready;
  auto registered = ready.get_future();
  // The thread owns the promise: it may still be inside set_value when the
  // answer has been read here.
  monitor->m_Thread = std::thread([m = monitor.get(), ready = std::move(ready)]() mutable { m->RunOwnWindow(ready); });
  if (!registered.get()) return nullptr;  // the thread has ended; the destructor joins it
  return monitor;
}

CWin32DeviceMonitor::~CWin32DeviceMonitor() {
  if (m_Registration) UnregisterDeviceNotification(m_Registration);
  if (m_Thread.joinable()) {
    // The hidden window ends its thread's message loop when it is closed.
    if (m_Window) PostMessageW(m_Window, WM_CLOSE, 0, 0);
    m_Thread.join();
  }
}

bool CWin32DeviceMonitor::Register(HWND window) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HidD_GetHidGuid(&filter.dbcc_classguid);
  m_Registration = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  m_Window = window;
  return m_Registration != nullptr;
}

void CWin32DeviceMonitor::RunOwnWindow(std::promise<bool>& ready) {
  static const ATOM windowClass = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &CWin32DeviceMonitor::OwnWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    return RegisterClassW(&wc);
  }();
  HWND window = windowClass ? CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                              GetModuleHandleW(nullptr), this)
                            : nullptr;
  if (!window || !Register(window)) {
    if (window) DestroyWindow(window);
    m_Window = nullptr;
    ready.set_value(false);
    return;
  }
  ready.set_value(true);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

LRESULT CALLBACK CWin32DeviceMonitor::OwnWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* monitor = reinterpret_cast<CWin32DeviceMonitor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_DEVICECHANGE:
      if (monitor) monitor->OnDeviceChange(wParam, lParam);
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void CWin32DeviceMonitor::OnDeviceChange(WPARAM code, LPARAM data) {
  const auto event = DeviceEventOfCode(code, data);
  if (!event) return;
  {
    std::lock_guard lock(m_Mutex);
    m_Events.push_back(*event);
  }
  m_Arrived.notify_all();
}

std::vector<DeviceEvent> CWin32DeviceMonitor::TakeEvents(std::uint32_t timeoutMs) {
  std::unique_lock lock(m_Mutex);
  m_Arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_Events.empty(); });
  std::vector<DeviceEvent> events(m_Events.begin(), m_Events.end());
  m_Events.clear();
  return events;
}

}  // namespace zarvo
