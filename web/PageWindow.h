#pragma once
// The window operations of the page: each one changes the page at once
// through its script (Module.zarvoUi). A message box is a box in the page;
// like the window's, it returns when the user has closed it, and meanwhile
// the page's posted calls (device events, the timer) run (CPageLoop::WaitWhile).
#include <string>
#include <utility>

#include "ui/WindowOps.h"
#include "web/PageLoop.h"

namespace zarvo {

class CPageWindow final : public IWindowOps {
 public:
  explicit CPageWindow(CPageLoop& loop) : m_Loop(loop) {}

  void SetProgress(int position) override;
  void EnableButton(Button button, bool enabled) override;
  void ShowSuccessLabel(bool shown) override;
  void SetEditText(Edit edit, const std::string& text) override;
  void SetTitle(const std::string& title) override;
  void SetStatusText(const std::string& text) override;
  void MessageBox(const std::string& text, const std::string& caption) override;
  void FailureBox(const std::string& text, const std::string& caption, const std::string& details) override;
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  void ShowWaitCursor(bool shown) override;
  void CloseMessageBox() override;

 private:
  // A failure box's details go into a part that the user opens.
  void ShowBox(const std::string& text, const std::string& caption, bool failure, const std::string& details);

  CPageLoop& m_Loop;
};

// The page's file chooser: the page has taken the file already (its input
// or a drop) and names it here before it asks the dialog to open it.
class CPageFileChooser final : public IFileChooser {
 public:
  void SetChosen(std::string path) { m_Chosen = std::move(path); }
  std::string ChooseFile(const std::string&, const std::string&) override { return std::exchange(m_Chosen, {}); }

 private:
  std::string m_Chosen;
};

}  // namespace zarvo
