#pragma once
// The Windows dialog as the program runs it, modal on a thread of its own,
// with the simulated bus and the virtual clock; the test reaches it from
// outside through its controls and messages, as a user's clicks do.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hid/win32/WideText.h"
#include "hid/win32/Win32HidBackend.h"
#include "hid/win32/Win32.h"
// After the Windows headers.
#include <commctrl.h>

#include "sim/SimBus.h"
#include "update/UpdateListener.h"
#include "ui/ResourceIds.h"
#include "win/UpdateDialog.h"

namespace zarvo::test {

// Waits for another thread's work, taking this thread's messages meanwhile;
// false when the bound passes first.
inline bool WaitFor(const std::function<bool()>& condition, DWORD boundMs = 30000) {
  const ULONGLONG end = GetTickCount64() + boundMs;
  while (!condition()) {
    if (GetTickCount64() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return true;
}

inline std::string TextOf(HWND window) {
  wchar_t text[1024] = {};
  SendMessageW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
  return Utf8FromWide(text);
}

inline std::vector<HWND> TopWindowsOfThread(DWORD thread) {
  std::vector<HWND> windows;
  EnumThreadWindows(
      thread,
      [](HWND window, LPARAM found) {
        // The style bit, not IsWindowVisible: whether the X server has mapped
        // the window yet does not matter here.
        if (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  return windows;
}

inline bool Shown(HWND window) { return (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

inline std::vector<HWND> ChildrenOf(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    children.push_back(child);
  return children;
}

class CRunListener final : public IUpdateListener {
 public:
  void OnState(RunState phase) override {
    {
      std::lock_guard lock(m_Mutex);
      m_Phases.push_back(phase);
    }
    if (atPhase) atPhase(phase);
  }
  // Called on the worker as a phase begins; set before the run starts.
  std::function<void(RunState)> atPhase;
  void OnRunEnded(const RunResult& result) override {
    std::lock_guard lock(m_Mutex);
    m_Ends.push_back(result.end);
    m_Results.push_back(result);
  }
  std::vector<RunEnd> Ends() const {
    std::lock_guard lock(m_Mutex);
    return m_Ends;
  }
  std::vector<RunResult> Results() const {
    std::lock_guard lock(m_Mutex);
    return m_Results;
  }
  bool Reached(RunState phase) const {
    std::lock_guard lock(m_Mutex);
    return std::find(m_Phases.begin(), m_Phases.end(), phase) != m_Phases.end();
  }

 private:
  mutable std::mutex m_Mutex;
  std::vector<RunState> m_Phases;
  std::vector<RunEnd> m_Ends;
  std::vector<RunResult> m_Results;
};

struct ShownBox {
  std::string caption;
  std::string text;
};

class CWinDialogRig {
 public:
  CVirtualClock clock;
  CSimBus bus{clock};
  CRunListener listener;
  ITaskbarButton* taskbar = nullptr;  // set before Start: the button the run is shown on
  IDoctorFacts* doctorFacts = nullptr;  // set before Start: what "Why?" checks; none without

  ~CWinDialogRig() { End(); }

  // Starts the dialog on the simulated bus, or on the machine's own HID
  // interfaces when system is given; returns once its window is up.
  HWND Start(IFileChooser* chooser, CWin32HidBackend* system = nullptr) {
    std::promise<DWORD> started;
    auto thread = started.get_future();
    m_Thread = std::thread([this, chooser, system, started = std::move(started)]() mutable {
      started.set_value(GetCurrentThreadId());
      IHidBackend& backend = system ? static_cast<IHidBackend&>(*system) : bus;
      CWin32UpdateDialog dialog(
          backend, system, clock,
          {.chooser = chooser, .listener = &listener, .taskbar = taskbar, .doctorFacts = doctorFacts});
      m_Running = &dialog;
      dialog.DoModal();
      m_Running = nullptr;
    });
    m_ThreadId = thread.get();
    WaitFor([this] { return Dialog() != nullptr; });
    return Dialog();
  }
  // The main dialog: the thread's window that has the "Update" button.
  HWND Dialog() const {
    for (HWND window : TopWindowsOfThread(m_ThreadId))
      if (GetDlgItem(window, IDC_UPDATE)) return window;
    return nullptr;
  }
  // A message box that the dialog shows, if one is up.
  HWND Box() const {
    for (HWND window : TopWindowsOfThread(m_ThreadId))
      if (!GetDlgItem(window, IDC_UPDATE) && GetDlgItem(window, IDOK)) return window;
    return nullptr;
  }
  // A box that asks Yes or No, if one is up.
  HWND Question() const {
    for (HWND window : TopWindowsOfThread(m_ThreadId))
      if (GetDlgItem(window, IDYES) && GetDlgItem(window, IDNO)) return window;
    return nullptr;
  }
  static ShownBox ReadBox(HWND box) {
    ShownBox shown{.caption = TextOf(box), .text = {}};
    for (HWND child : ChildrenOf(box)) {
      wchar_t className[32] = {};
      GetClassNameW(child, className, 32);
      // A task dialog's details are hidden until opened.
      if (std::wstring_view(className) == L"Static" && Shown(child) && !TextOf(child).empty()) shown.text = TextOf(child);
    }
    return shown;
  }
  // Reads the box up now and presses its OK.
  ShownBox AnswerBox(HWND box) const {
    const ShownBox shown = ReadBox(box);
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    return shown;
  }
  HWND Control(int id) const { return GetDlgItem(Dialog(), id); }
  void Click(int id) const { SendMessageW(Control(id), BM_CLICK, 0, 0); }
  // A click that does not wait for what it starts (a box that it shows).
  void ClickLater(int id) const {
    PostMessageW(Dialog(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Control(id)));
  }
  // The dialog's window operations, callable from this thread while it runs.
  IWindowOps& Ops() const { return *m_Running.load()->WindowOps(); }
  DWORD Thread() const { return m_ThreadId; }
  int Progress() const { return static_cast<int>(SendMessageW(Control(IDC_PROGRESS), PBM_GETPOS, 0, 0)); }
  // The status line under the bar.
  std::string Status() const { return TextOf(Control(IDC_STATUS)); }
  // The dialog ends as Escape ends it, stopping a run that writes (and
  // taking note of what the controller holds then); true when its thread is
  // done in time.
  bool End() {
    if (!m_Thread.joinable()) return true;
    if (HWND dialog = Dialog()) PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    bool stopped = false;
    const bool ended = WaitFor([&] {
      if (HWND question = Question()) {
        PostMessageW(GetDlgItem(question, IDYES), BM_CLICK, 0, 0);
        stopped = true;
      } else if (HWND box = stopped ? Box() : nullptr) {
        PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
      }
      return Dialog() == nullptr;
    });
    if (!ended) {
      // A dialog's thread that does not end can neither be joined nor left behind.
      ADD_FAILURE() << "the dialog did not end within the bound";
      std::fflush(stdout);
      std::abort();
    }
    m_Thread.join();
    return ended;
  }
  std::vector<std::uint8_t> Memory(std::uint32_t address, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    bus.WithController(0, [&](CSimController& controller) {
      if (auto memory = controller.ReadMemory(address, count)) bytes = *memory;
    });
    return bytes;
  }

 private:
  std::thread m_Thread;
  DWORD m_ThreadId = 0;
  std::atomic<CWin32UpdateDialog*> m_Running{nullptr};
};

}  // namespace zarvo::test
