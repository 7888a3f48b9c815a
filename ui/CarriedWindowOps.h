#pragma once
// Window operations that a front end carries to its window's thread: each
// operation becomes one change, which Carry runs on that thread (at once when
// called there) and returns once the change has been made. A change holds
// copies of its arguments, so it may outlive the call that made it.
#include <atomic>
#include <functional>
#include <memory>

#include "ui/WindowOps.h"

namespace zarvo {

class CCarriedWindowOps : public IWindowOps {
 public:
  // direct: the window's own operations, called on the window's thread only.
  explicit CCarriedWindowOps(IWindowOps& direct) : m_Direct(direct) {}

  void SetProgress(int position) final {
    Carry([this, position] { m_Direct.SetProgress(position); });
  }
  void EnableButton(Button button, bool enabled) final {
    Carry([this, button, enabled] { m_Direct.EnableButton(button, enabled); });
  }
  void ShowSuccessLabel(bool shown) final {
    Carry([this, shown] { m_Direct.ShowSuccessLabel(shown); });
  }
  void SetEditText(Edit edit, const std::string& text) final {
    Carry([this, edit, text] { m_Direct.SetEditText(edit, text); });
  }
  void SetTitle(const std::string& title) final {
    Carry([this, title] { m_Direct.SetTitle(title); });
  }
  void MessageBox(const std::string& text, const std::string& caption) final {
    Carry([this, text, caption] { m_Direct.MessageBox(text, caption); });
  }
  void FailureBox(const std::string& text, const std::string& caption, const std::string& details) final {
    Carry([this, text, caption, details] { m_Direct.FailureBox(text, caption, details); });
  }
  void SetStatusText(const std::string& text) final {
    Carry([this, text] { m_Direct.SetStatusText(text); });
  }
  bool AskYesNo(const std::string& text, const std::string& caption) final {
    // Shared: a window that detaches lets the caller go while the question
    // may still be open, and its answer must land somewhere (written on the
    // window's thread, read here).
    auto yes = std::make_shared<std::atomic<bool>>(false);
    Carry([this, text, caption, yes] { *yes = m_Direct.AskYesNo(text, caption); });
    return *yes;
  }
  void ShowWaitCursor(bool shown) final {
    Carry([this, shown] { m_Direct.ShowWaitCursor(shown); });
  }
  void CloseMessageBox() final {
    Carry([this] { m_Direct.CloseMessageBox(); });
  }
  void ShowWhyLink(bool shown) final {
    Carry([this, shown] { m_Direct.ShowWhyLink(shown); });
  }

 protected:
  virtual void Carry(std::function<void()> change) = 0;

 private:
  IWindowOps& m_Direct;
};

}  // namespace zarvo
