#pragma once
// The window operations on a terminal: one line that is redrawn with the
// phase and a bar (or plain lines when the output is not a terminal, or JSON
// events), the message boxes as text, and the run's phases and result as the
// update reports them. Results and progress go to standard output; notices
// to standard error.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "cli/Output.h"
#include "cli/ProgressBoard.h"
#include "ui/WindowOps.h"
#include "update/UpdateListener.h"

namespace zarvo::cli {

class CTerminalWindow final : public IWindowOps, public IUpdateListener {
 public:
  explicit CTerminalWindow(COutput& output) : m_Output(output) {}

  // One of several controllers updated side by side: every JSON event
  // carries its port (and its path when it has none), plain lines start with
  // `label` (its port, or its path), and on a terminal its line on the board,
  // which starts with `label`, is the one redrawn.
  void ShareOutput(const std::string& port, const std::string& label, CProgressBoard* board, std::size_t line);

  // Progress is shown from the start of the update to its end, never going
  // back (the window's bar returns to 0 after a success; a script's should
  // not), and reaches 100 when the update has succeeded.
  void StartShowingProgress() { m_ShowProgress = true; }
  // The end of one of several runs on its line of the board: what the
  // summary will say of it.
  void ShowOutcome(const std::string& text);

  void SetProgress(int position) override;
  void EnableButton(Button, bool) override {}
  void ShowSuccessLabel(bool) override {}
  void SetEditText(Edit edit, const std::string& text) override;
  void SetTitle(const std::string&) override {}
  void MessageBox(const std::string& text, const std::string& caption) override;
  // The command line reports a failed run itself, on standard error.
  void FailureBox(const std::string&, const std::string&, const std::string&) override {}

  void OnState(RunState phase) override;
  void OnRetry(const RunRetry& retry) override;
  // The wait for the controller to come back (in its loader, or with its
  // new firmware): seconds left before the tool gives up, redrawn as they
  // run down.
  void OnTimeLeft(Millis left) override;
  void OnRunEnded(const RunResult& result) override;

  std::optional<RunResult> Result() const;
  std::string DeviceVersionText() const;
  // A write to standard output failed (a full disk, a closed pipe): the run
  // is then stopped as by a signal. Callable from any thread.
  bool OutputFailed() const { return m_OutputFailed; }

 private:
  void NoteWrite();   // lock held
  void EndLine();      // lock held
  void Redraw();       // lock held
  void ShowProgress(int position);  // lock held
  void Event(const std::string& name, nlohmann::json fields);  // lock held
  // Plain text for standard output / standard error, each line after the
  // port when the output is shared.
  void WriteOut(const std::string& text);  // lock held
  void WriteErr(const std::string& text);  // lock held

  COutput& m_Output;
  std::string m_Port;
  std::string m_Label;
  CProgressBoard* m_Board = nullptr;
  std::size_t m_BoardLine = 0;
  mutable std::mutex m_Mutex;
  std::optional<RunState> m_Phase;
  std::string m_Notice;  // shown after the bar until the phase changes
  int m_LastPercent = -1;
  int m_LastCountdown = -1;
  bool m_LineShown = false;
  bool m_ShowProgress = false;
  std::string m_DeviceVersionText;
  std::optional<RunResult> m_Result;
  std::atomic<bool> m_OutputFailed{false};
};

}  // namespace zarvo::cli
