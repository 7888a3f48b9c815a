#include "win/Win32WindowOps.h"

namespace zarvo {

CWin32WindowOps::CWin32WindowOps(IWindowOps& direct, HWND dialog)
    : m_Direct(direct), m_Dialog(dialog), m_DialogThread(GetWindowThreadProcessId(dialog, nullptr)) {}

void CWin32WindowOps::Run(const std::function<void()>& change) {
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

void CWin32WindowOps::SetProgress(int position) {
  Run([&] { m_Direct.SetProgress(position); });
}

void CWin32WindowOps::EnableButton(Button button, bool enabled) {
  Run([&] { m_Direct.EnableButton(button, enabled); });
}

void CWin32WindowOps::ShowSuccessLabel(bool shown) {
  Run([&] { m_Direct.ShowSuccessLabel(shown); });
}

void CWin32WindowOps::SetEditText(Edit edit, const std::string& text) {
  Run([&] { m_Direct.SetEditText(edit, text); });
}

void CWin32WindowOps::SetTitle(const std::string& title) {
  Run([&] { m_Direct.SetTitle(title); });
}

void CWin32WindowOps::MessageBox(const std::string& text, const std::string& caption) {
  Run([&] { m_Direct.MessageBox(text, caption); });
}

}  // namespace zarvo
