#pragma once
// The main window: dialog template 102 as Qt widgets around CUpdateDlg. The
// decisions stay in CUpdateDlg; the window shows them, and feeds it the button
// presses, the device notifications and its timer.
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include "ui/WindowOps.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QTimer;

namespace zarvo {

class CPresetFileChooser;
class CQtFileChooser;
class CQtWindowOps;
class CUpdateDlg;
class CRunJournalFolder;
class IClock;
class IDoctorFacts;
class IHidBackend;
class IUpdateListener;

class CUpdateWindow final : public QDialog, private IWindowOps {
  Q_OBJECT

 public:
  struct Options {
    IFileChooser* chooser = nullptr;       // null: the Qt file dialog
    IUpdateListener* listener = nullptr;  // null: none
    IDoctorFacts* doctorFacts = nullptr;  // null: no "Why?" beside the status line
    // Where runs keep their journals (the user's state folder); empty: none.
    std::string journalFolder;
  };

  // Builds the controls, runs the dialog's initialisation (the presence check
  // and the version query) and starts watching for device notifications; the
  // window is shown afterwards by the caller.
  CUpdateWindow(IHidBackend& backend, IClock& clock, Options options, QWidget* parent = nullptr);
  CUpdateWindow(IHidBackend& backend, IClock& clock, QWidget* parent = nullptr)
      : CUpdateWindow(backend, clock, Options{}, parent) {}
  ~CUpdateWindow() override;

  CUpdateDlg& Dialog() { return *m_Dlg; }
  // The window operations as the logic sees them: callable from any thread.
  IWindowOps& WindowOps();
  // Opens the image at path as "Open" does when its file dialog gives that
  // path: the same checks, the same display, the same failure box. Does
  // nothing while a run uses the open image or once the window is going.
  void OpenImageFile(const std::string& path);

  QProgressBar* ProgressBar() const { return m_ProgressBar; }
  QPushButton* UpdateButton() const { return m_UpdateButton; }
  QPushButton* OpenButton() const { return m_OpenButton; }
  QLabel* SuccessLabel() const { return m_SuccessLabel; }
  // The status line under the bar; its whole text is StatusText() (the label
  // may show it shortened, with the whole text as its tooltip).
  QLabel* StatusLabel() const { return m_StatusLabel; }
  // "Why?" at the end of the status line, shown while no controller can be
  // updated; it opens the box of what blocks an update.
  QPushButton* WhyButton() const { return m_WhyButton; }
  const QString& StatusText() const { return m_StatusText; }
  QLineEdit* EditOf(Edit edit) const;

  // The window is going away: detach the window operations, stop watching
  // devices, close an open message box, restore the cursor, hide the window,
  // then stop and join the worker.
  // Called by done(); safe to call more than once.
  void Shutdown();
  // Escape, the close box and Enter away from a push button end here. While
  // a run changes the controller the user is asked first; "No" keeps the
  // window and the run, "Yes" stops the run and tells in a box what the
  // controller holds before the window goes.
  void done(int result) override;

 public slots:
  // Drains the notification source and hands the batch to the dialog.
  void TakeDeviceEvents();

 signals:
  // A message box is about to show this text (the simulation uses it to play
  // the user who follows the instructions).
  void MessageBoxShown(const QString& text);
  // The status line has been given this text (whole, before any shortening).
  void StatusTextShown(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildControls();
  void WatchDevices();
  // Takes the monitor's events at every tick of a timer, for a monitor
  // without a descriptor to watch.
  void PollDevices();

  // The window operations on the GUI thread.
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
  void ShowWhyLink(bool shown) override;
  // The doctor's blocking findings, in a box.
  void ShowWhy();

  // A modal box owned by the window (only OK unless told); returns the
  // button that closed it, once it is closed.
  // stopQuestion: the question before stopping a run, which the run's end
  // answers "No" and which CloseMessageBox leaves open.
  int RunBox(QMessageBox::Icon icon, const std::string& text, const std::string& caption,
             QMessageBox::StandardButtons buttons = QMessageBox::Ok, const std::string& details = {},
             bool stopQuestion = false);
  // True when the window may end now: no run changes the controller, or the
  // user chose to stop it (then *stopped is set).
  bool MayEnd(bool* stopped);
  // The status line shows as much of m_StatusText as fits.
  void ShowStatusText();
  // After the user chose to stop a run: what the controller holds, in a box.
  void TellWhatControllerHolds();

  QProgressBar* m_ProgressBar = nullptr;
  QPushButton* m_UpdateButton = nullptr;
  QLabel* m_SuccessLabel = nullptr;
  QLabel* m_StatusLabel = nullptr;
  QString m_StatusText;
  QPushButton* m_WhyButton = nullptr;
  QRect m_StatusPlace;  // the status line's whole place, "Why?" hidden
  QPushButton* m_OpenButton = nullptr;
  QLineEdit* m_FileNameEdit = nullptr;
  QLineEdit* m_CrcEdit = nullptr;
  QLineEdit* m_ImageVersionEdit = nullptr;
  QLineEdit* m_DeviceVersionEdit = nullptr;

  CQtWindowOps* m_Ops = nullptr;  // a child object: lives as long as the window
  std::unique_ptr<CQtFileChooser> m_QtChooser;
  std::unique_ptr<CPresetFileChooser> m_Chooser;  // the one the dialog asks
  std::unique_ptr<CRunJournalFolder> m_Journals;  // goes after the dialog that writes into it
  std::unique_ptr<CUpdateDlg> m_Dlg;
  QSocketNotifier* m_Notifier = nullptr;
  QTimer* m_PollTimer = nullptr;
  QTimer* m_DeadlineTimer = nullptr;
  std::vector<QPointer<QMessageBox>> m_OpenBoxes;  // outermost first; each box runs inside the one before
  QPointer<QMessageBox> m_StopQuestion;            // the question before stopping a run, while open
  int m_WaitCursorDepth = 0;  // wait cursors set and not yet restored
  bool m_ShutDown = false;
  bool m_AskingToStop = false;  // the question before stopping a run is open
};

}  // namespace zarvo
