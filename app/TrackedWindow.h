#pragma once
// Passes every window operation on and remembers the buttons' state, so the
// dialog can restore "Open" after a run that an arrival started.
#include <atomic>

#include "ui/WindowOps.h"

namespace zarvo {

class CTrackedWindow final : public IWindowOps {
 public:
  explicit CTrackedWindow(IWindowOps& window) : m_Window(window) {}

  bool IsEnabled(Button button) const { return button == Button::Open ? m_OpenEnabled.load() : m_UpdateEnabled.load(); }

  void SetProgress(int position) override { m_Window.SetProgress(position); }
  void EnableButton(Button button, bool enabled) override {
    (button == Button::Open ? m_OpenEnabled : m_UpdateEnabled) = enabled;
    m_Window.EnableButton(button, enabled);
  }
  void ShowSuccessLabel(bool shown) override { m_Window.ShowSuccessLabel(shown); }
  void SetEditText(Edit edit, const std::string& text) override { m_Window.SetEditText(edit, text); }
  void SetTitle(const std::string& title) override { m_Window.SetTitle(title); }
  void MessageBox(const std::string& text, const std::string& caption) override { m_Window.MessageBox(text, caption); }
  void FailureBox(const std::string& text, const std::string& caption, const std::string& details = {}) override {
    m_Window.FailureBox(text, caption, details);
  }
  void SetStatusText(const std::string& text) override { m_Window.SetStatusText(text); }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    return m_Window.AskYesNo(text, caption);
  }
  void ShowWaitCursor(bool shown) override { m_Window.ShowWaitCursor(shown); }
  void CloseMessageBox() override { m_Window.CloseMessageBox(); }
  void ShowWhyLink(bool shown) override { m_Window.ShowWhyLink(shown); }

 private:
  IWindowOps& m_Window;
  // Both buttons start enabled, as the dialog's template has them.
  std::atomic<bool> m_UpdateEnabled{true};
  std::atomic<bool> m_OpenEnabled{true};
};

}  // namespace zarvo
