#pragma once
// The window operations on a terminal: a progress bar (or plain percentage
// lines when the output is not a terminal, or JSON events), the message
// boxes as text, and the run's stages and result as the update reports them.
#include <functional>
#include <mutex>
#include <optional>

#include "cli/Output.h"
#include "ui/WindowOps.h"
#include "update/UpdateListener.h"

namespace zarvo::cli {

class CTerminalWindow final : public IWindowOps, public IUpdateListener {
 public:
  explicit CTerminalWindow(COutput& output) : m_Output(output) {}

  // Called when a message box is shown (after it has been printed).
  std::function<void(const std::string& text)> onMessage;
  // Progress is shown from the start of the update to its end, never going
  // back (the window's bar returns to 0 after a success; a script's should
  // not), and reaches 100 when the update has succeeded.
  void StartShowingProgress() { m_ShowProgress = true; }

  void SetProgress(int position) override;
  void EnableButton(Button, bool) override {}
  void ShowSuccessLabel(bool) override {}
  void SetEditText(Edit edit, const std::string& text) override;
  void SetTitle(const std::string&) override {}
  void MessageBox(const std::string& text, const std::string& caption) override;

  void OnState(const std::string& text) override;
  void OnRunEnded(const RunResult& result) override;

  std::optional<RunResult> Result() const;
  std::string DeviceVersionText() const;

 private:
  void EndProgressLine();
  void ShowProgress(int position);  // lock held

  COutput& m_Output;
  mutable std::mutex m_Mutex;
  int m_LastPercent = -1;
  bool m_BarShown = false;
  bool m_ShowProgress = false;
  std::string m_DeviceVersionText;
  std::optional<RunResult> m_Result;
};

}  // namespace zarvo::cli
