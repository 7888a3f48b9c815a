#include "win/Win32WindowOps.h"

namespace zarvo {

CWin32WindowOps::CWin32WindowOps(IWindowOps& direct, HWND dialog)
    : CCarriedWindowOps(direct), m_Dialog(dialog), m_DialogThread(GetWindowThreadProcessId(dialog, nullptr)) {}

void CWin32WindowOps::Carry(std::function<void()> change) {
  if (m_Detached) return;
  if (GetCurrentThreadId() == m_DialogThread) {
    change();
    return;
  }
  SendMessageW(m_Dialog, kRunWindowOperation, 0, reinterpret_cast<LPARAM>(&change));
}

void CWin32WindowOps::RunSent(LPARAM operation) {
  if (m_Detached) return;
  (*reinterpret_cast<const std::function<void()>*>(operation))();
}

}  // namespace zarvo
