#pragma once
// The window operations from any thread. On the dialog's own thread a call
// goes straight to the window; from a worker it is carried to the dialog's
// thread with SendMessage, which returns only when the change has been made
// (for a message box: when the user has closed it).
//
// When the dialog closes it detaches first: from then on every call returns at
// once without touching a control, and the dialog keeps taking the calls
// already sent while it waits for the worker, so the wait always ends.
#include <atomic>
#include <functional>

#include "hid/win32/Win32.h"
#include "ui/CarriedWindowOps.h"

namespace zarvo {

// The private message that carries one window operation to the dialog's
// thread; lParam points at the std::function<void()> to run.
inline constexpr UINT kRunWindowOperation = WM_APP + 1;

class CWin32WindowOps final : public CCarriedWindowOps {
 public:
  // direct: the dialog's own operations, called on the dialog's thread only.
  CWin32WindowOps(IWindowOps& direct, HWND dialog);

  void Detach() { m_Detached = true; }
  // The dialog's procedure calls this for kRunWindowOperation.
  void RunSent(LPARAM operation);

 private:
  void Carry(std::function<void()> change) override;

  HWND m_Dialog;
  DWORD m_DialogThread;
  std::atomic<bool> m_Detached{false};
};

}  // namespace zarvo
