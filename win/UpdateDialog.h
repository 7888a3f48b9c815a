#pragma once
// The main window on Windows: a modal dialog from template 102 whose
// procedure feeds CUpdateDlg. The decisions stay in CUpdateDlg; the dialog
// shows them and hands it the button presses, WM_DEVICECHANGE and its timers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hid/win32/Win32.h"
#include "ui/WindowOps.h"
#include "update/UpdateListener.h"
#include "win/TaskbarProgress.h"

namespace zarvo {

class CUpdateDlg;
class CRunJournalFolder;
class CWin32FileChooser;
class CWin32HidBackend;
class CWin32WindowOps;
class IClock;
class IDoctorFacts;
class IHidBackend;

class CWin32UpdateDialog final : private IWindowOps {
 public:
  struct Options {
    IFileChooser* chooser = nullptr;       // null: the system's open-file dialog
    IUpdateListener* listener = nullptr;  // null: none
    // The taskbar button to show the run on; null: the system's, once it
    // has made one.
    ITaskbarButton* taskbar = nullptr;
    // Where runs keep their journals (the user's state folder); empty: none.
    std::string journalFolder;
    // What "Why?" checks when no controller can be updated; null: no "Why?"
    // beside the status line (a simulated bus is no system to check).
    IDoctorFacts* doctorFacts = nullptr;
  };

  // system: the Windows backend when the dialog works on real controllers,
  // so that their notifications come to this dialog's window; null otherwise.
  CWin32UpdateDialog(IHidBackend& backend, CWin32HidBackend* system, IClock& clock, Options options);
  ~CWin32UpdateDialog() override;
  CWin32UpdateDialog(const CWin32UpdateDialog&) = delete;
  CWin32UpdateDialog& operator=(const CWin32UpdateDialog&) = delete;

  // Creates the dialog from template 102 and runs it until the user ends it.
  INT_PTR DoModal();
  // The dialog's window while it runs, else null.
  HWND Window() const { return m_Window; }
  CUpdateDlg* Dialog() const { return m_Dlg.get(); }
  // The window operations, from any thread, while the dialog runs; else null.
  IWindowOps* WindowOps() const;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  // Puts each edit's label just before it in the window order.
  void NameEditsByTheirLabels();
  // The run's events, from whichever thread they come, go to the front end's
  // listener and, posted, to the taskbar button.
  class CRunRelay final : public IUpdateListener {
   public:
    explicit CRunRelay(CWin32UpdateDialog& dialog) : m_Dialog(dialog) {}
    void OnState(RunState state) override;
    void OnProgress(std::uint32_t done, std::uint32_t total) override;
    void OnTimeLeft(Millis left) override;
    void OnRetry(const RunRetry& retry) override;
    void OnAskedToEnterLoader() override;
    void OnRunEnded(const RunResult& result) override;

   private:
    void Post(WPARAM kind, LPARAM value) const;
    IUpdateListener* Next() const { return m_Dialog.m_Options.listener; }
    CWin32UpdateDialog& m_Dialog;
  };
  void OnTaskbarEvent(WPARAM kind, LPARAM value);
  bool PaintMinimised();
  void TakeDeviceEvents();
  // Escape, the close box, or Enter away from a push button. While a run
  // changes the controller the user is asked first; "No" keeps the dialog
  // and the run.
  void End(int result);
  // True when the user chose to stop the run that changes the controller.
  // The question closes by itself (as "No") once the run has ended.
  bool AskToStop();
  // The question has lost its reason when the run no longer changes the
  // controller: it closes. Looked at whenever the run tells something.
  void CloseQuestionIfRunEnded();
  // After "Yes": stops the run, waits for its end and tells what the
  // controller holds now, before the dialog goes.
  void StopAndTellWhatIsHeld();
  // Waits for the worker to end, taking the calls it sends to this thread
  // meanwhile (a worker stops within one protocol pause).
  void WaitForWorkerTakingItsCalls();
  // The dialog is ending: detach the window operations, stop the timers, let
  // the worker finish while the calls it sends are still taken, join it.
  void Shutdown();
  // The windows of this thread that the dialog owns (its message boxes).
  std::vector<HWND> OwnedWindows() const;
  HWND Control(int id) const { return GetDlgItem(m_Window, id); }

  // The window operations on the dialog's thread.
  void SetProgress(int position) override;
  void EnableButton(Button button, bool enabled) override;
  void ShowSuccessLabel(bool shown) override;
  void SetEditText(Edit edit, const std::string& text) override;
  void SetTitle(const std::string& title) override;
  void MessageBox(const std::string& text, const std::string& caption) override;
  void FailureBox(const std::string& text, const std::string& caption, const std::string& details) override;
  bool AskYesNo(const std::string& text, const std::string& caption) override;
  void ShowWaitCursor(bool shown) override;
  void SetStatusText(const std::string& text) override;
  void ShowWhyLink(bool shown) override;
  void CloseMessageBox() override;
  // "Why?" at the right end of the status line, hidden until offered.
  void MakeWhyLink();
  // The box of what the doctor finds blocking, each with its fix; the
  // doctor's own words in its details.
  void ShowWhy();
  // A message box owned by the dialog; style gives its buttons and icon.
  // Returns the button that closed it, once it is closed.
  int ShowBox(const std::string& text, const std::string& caption, UINT style);
  // An open box of the dialog's: its window once made, and whether it is a
  // task dialog (closed by its OK button) or a message box.
  struct OpenBox {
    HWND window = nullptr;
    bool task = false;
  };
  // Runs show while the box is registered as the dialog's newest.
  int ShowOwnedBox(OpenBox& box, const std::function<int()>& show);
  // A box with its details in a part that opens (with the failure's icon or
  // the information one), where the system has task dialogs; false when it
  // has none.
  bool ShowTaskDialog(const std::string& text, const std::string& caption, const std::string& details,
                      bool failure);
  // The task dialog, or where there is none (or no details) a box of the
  // text and its details.
  void ShowDetailsBox(const std::string& text, const std::string& caption, const std::string& details, bool failure);

  IHidBackend& m_Backend;
  CWin32HidBackend* m_System;
  IClock& m_Clock;
  Options m_Options;
  HICON m_BigIcon = nullptr;
  HICON m_SmallIcon = nullptr;
  HWND m_Window = nullptr;
  HWND m_SuccessLabel = nullptr;
  HWND m_WhyLink = nullptr;
  RECT m_StatusPlace{};  // the status line's place with no "Why?" beside it
  std::unique_ptr<CWin32WindowOps> m_Ops;
  std::unique_ptr<CWin32FileChooser> m_SystemChooser;
  std::unique_ptr<CRunJournalFolder> m_Journals;  // goes after the dialog that writes into it
  std::unique_ptr<CUpdateDlg> m_Dlg;
  bool m_ShutDown = false;
  // Message boxes open on the dialog's thread, and an end of the dialog that
  // waits for them to close.
  int m_OpenBoxes = 0;
  bool m_EndRequested = false;
  bool m_AskingToStop = false;  // the question before stopping a run is open
  // The windows of the message boxes open now, newest last (null for one the
  // system has not made yet).
  std::vector<OpenBox*> m_Boxes;
  HWND m_Question = nullptr;           // the stop question's window while it is open
  bool m_QuestionLostReason = false;   // the run ended while the question was open
  bool m_TellWhatIsHeld = false;       // "Yes" was the answer: tell before ending
  CRunRelay m_Relay{*this};
  CTaskbarProgress m_Taskbar;
  std::unique_ptr<ITaskbarButton> m_SystemTaskbar;
  UINT m_TaskbarButtonCreated = 0;
  // Wait cursors asked for and not yet taken back, and the cursor before the first.
  int m_WaitDepth = 0;
  HCURSOR m_CursorBeforeWait = nullptr;
};

}  // namespace zarvo
