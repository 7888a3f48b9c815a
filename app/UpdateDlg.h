#pragma once
// CUpdateDlg: the dialog's logic. It owns the channel, the shared state, the
// open image and the one worker, and speaks to the user only through the
// window operations, so the Qt window, the command line and the tests drive
// the same decisions.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/TrackedWindow.h"
#include "app/Worker.h"
#include "base/Clock.h"
#include "hid/Doctor.h"
#include "hid/Hid.h"
#include "image/ImageFile.h"
#include "protocol/Protocol.h"
#include "ui/WindowOps.h"
#include "update/SharedState.h"
#include "update/UpdateEngine.h"
#include "update/Run.h"
#include "update/RunJournal.h"
#include "update/UpdateListener.h"

namespace zarvo {

enum class FailureReason;
// The sentence of ui/FailureTexts that says why a run ended as it did.
FailureReason FailureReasonOf(const RunResult& result);

// How long the dialog waits for a controller to come back in its loader,
// whether a request switched it or its user does by hand: a new device can
// take many seconds to appear on some systems, and the page's user must also
// grant the loader.
inline constexpr Millis kLoaderReturnDeadline = 60000;

class CUpdateDlg {
 public:
  CUpdateDlg(IHidBackend& backend, IClock& clock, IWindowOps& window, IFileChooser& chooser,
             IUpdateListener* listener = nullptr);
  ~CUpdateDlg();
  CUpdateDlg(const CUpdateDlg&) = delete;
  CUpdateDlg& operator=(const CUpdateDlg&) = delete;

  // Handlers.
  bool OnInitDialog();
  void OnOpen();
  void OnUpdate();
  int OnDeviceChange(DeviceEvent event);
  // What a front end calls with each batch of notifications: every event,
  // then, when a device node came or went, the device-tree change that the
  // platform reports along with it (where "Update" comes back for a known
  // controller).
  void OnDeviceEvents(const std::vector<DeviceEvent>& events);
  // Handles an arrival that had to wait for a worker or the file dialog,
  // counts down the run's wait (for the loader, or for the controller's
  // restart), looks for a restarted controller whose arrival was not told,
  // and ends a wait that has run out. Front ends call it from their timer or
  // poll loop.
  void OnTimer();
  // The window is closing: the worker stops at its next step...
  void RequestStop() { m_Worker.RequestStop(); }
  // ...and is joined before anything it uses goes.
  void Close();
  // Asks the worker to stop, and ends now as stopped a run that waits with
  // no worker (for the loader, or for the controller's restart): the wait
  // and what its arrival would continue are dropped, and the end says what
  // the controller holds. GUI thread; a run whose worker runs ends at the
  // worker's next step.
  void StopRun();

  // The earliest time at which OnTimer has something to do.
  std::optional<Millis> NextDeadline() const { return m_Run.Deadline(); }
  bool WorkerRunning() const { return m_Worker.IsRunning(); }
  // A run has asked the controller into its loader or erased it and has not
  // ended: stopping it now leaves the controller other than it was, so a
  // window asks before it closes.
  bool RunChangesController() const { return m_Run.ChangesController(); }
  const CRun& Run() const { return m_Run; }
  // How the last run ended, once one has.
  std::optional<RunResult> LastResult() const;
  void WaitForWorker() { m_Worker.Join(); }

  SharedState& State() { return m_State; }
  DialogData& Data() { return m_Data; }
  CHid& Channel() { return m_Hid; }
  CProtocol& Protocol() { return m_Protocol; }
  CUpdateEngine& Engine() { return m_Engine; }
  // Opens the image at path as "Open" does after its file dialog; why it
  // cannot goes to *error when given.
  bool OpenImage(const std::string& path, std::string* error = nullptr);
  // Puts back the image open before a step that opened another one without
  // the user's choice: the one at path again, or none when path is empty (or
  // its file can no longer be opened).
  void RestoreImage(const std::string& path);
  // Lets an image for another product code than the one the loader of an
  // application-mode controller usually reports go on without asking (the
  // command line's --force, for a loader known to report another code).
  void SetForce(bool force) { m_Force = force; }
  // A run also stops at its next safe point when this says so (set before
  // OnInitDialog; called from the worker).
  void SetExternalStop(std::function<bool()> stop) { m_ExternalStop = std::move(stop); }
  // What the doctor reads of this system, handed in by the front end (set
  // before OnInitDialog); with it the window offers "Why?" while no
  // controller can be updated.
  void SetDoctorFacts(IDoctorFacts* facts) { m_DoctorFacts = facts; }
  // The doctor's findings that block an update, checked now; none without facts.
  std::vector<DoctorFinding> BlockingFindings();
  // Where a run keeps its journal from the switch request or the first
  // erase on, until an end that leaves nothing to finish (set before
  // OnInitDialog; none: no journal).
  void SetJournalStore(IRunJournalStore* store) { m_JournalStore = store; }

 private:
  // Passes the run's report on to the front end's listener, and ends a run
  // that failed in the dialog first.
  class CRunReporter final : public IUpdateListener {
   public:
    explicit CRunReporter(CUpdateDlg& dlg) : m_Dlg(dlg) {}
    void OnState(RunState state) override;
    void OnProgress(std::uint32_t done, std::uint32_t total) override;
    void OnTimeLeft(Millis left) override;
    void OnRetry(const RunRetry& retry) override;
    void OnRunEnded(const RunResult& result) override { m_Dlg.EndRun(result); }

   private:
    CUpdateDlg& m_Dlg;
  };

  // Every end of a run comes here: a failure is told in a message box, and
  // the buttons come back as after a success.
  // toldAlready: the user's own answer ended it, so no box repeats it.
  void EndRun(RunResult result, bool toldAlready = false);
  // A controller came back after the finish command: its version, asked as
  // at the start, confirms the update or not.
  void ConfirmUpdate(DeviceKind kind);
  // While the run waits for the controller's restart: a look at the device
  // tree now and then, for a return whose arrival was never notified (a
  // monitor can drop events). GUI thread.
  void LookForReturn();
  static constexpr Millis kReturnLookInterval = 1000;
  // "Open" refuses at once what no controller could take, and tells bytes
  // after the image that are not written.
  void CheckOpenedImage();
  // After a discovery: a known controller that the user may not open is
  // told once, at the next timer tick (the window is shown by then).
  void NoteDeniedController(bool found);
  // "Why?" beside the status line while no controller can be updated, but
  // not while a run waits for one that left on purpose.
  void OfferWhy(bool found);
  enum class WorkerKind { SwitchRequest, Sequence };
  bool StartWorker(WorkerKind kind, std::function<void()> body, bool protectImage);
  void StartArrivalUpdate(DeviceKind kind);
  void HandleArrival();
  // An arrival that came while a worker ran or the file dialog was open is
  // handled once neither is the case.
  void ReplayDeferredArrival();
  void AwaitReturn(Millis deadline);
  // The window's title: with the time left while the dialog waits for the
  // loader (once a second), the window's own text otherwise; and the time
  // left of any wait to the run's listeners.
  void ShowTitle();
  // Ends the run's wait (for the loader or the restart): the title is the
  // window's own again.
  void EndWait();
  // An image for another code than the loader usually reports goes on only
  // when the user says so (or --force did); false: the run has ended.
  bool MayGoPastUsualCode(DeviceKind kind);
  // The journal follows the run's phases once it changes the controller,
  // and goes at an end that leaves nothing to finish.
  void KeepJournal(RunState state);
  void EndJournal(const RunResult& result);
  // Writes the journal through the store; one it cannot keep is logged.
  void StoreJournal(const RunJournal& journal);
  // An exception escaped a worker's step (or a sequence that had changed the
  // controller ended without a word): the run fails with what it said, the
  // controller's state unknown, its journal left to finish it by.
  void EndBrokenOff(RunResult result);
  // The image file closed; what the fields show is the caller's to clear.
  void CloseImage();

  IClock& m_Clock;
  CTrackedWindow m_Window;
  IFileChooser& m_Chooser;
  IUpdateListener m_SilentListener;
  IUpdateListener& m_Listener;
  CRunReporter m_Reporter{*this};
  CRun m_Run{m_Reporter};
  std::atomic<int> m_PercentShown{-1};  // of the status line, while writing
  std::function<bool()> m_ExternalStop;
  SharedState m_State;
  DialogData m_Data;
  CHid m_Hid;
  CProtocol m_Protocol;
  CImageFile m_ImageFile;
  CWorker m_Worker;
  std::atomic<WorkerKind> m_WorkerKind{WorkerKind::Sequence};
  CUpdateEngine m_Engine;
  // The time left that the title and status line show, -1 for none. Both
  // are set by whichever thread ends a run.
  std::atomic<int> m_SecondsShown{-1};
  std::atomic<bool> m_TitleCountdown{false};  // the title counts down the wait for the loader
  // Whether "Update" was enabled before a file refused at "Open" disabled it.
  std::optional<bool> m_UpdateHeldByRefusal;
  bool m_Choosing = false;         // the file dialog, or a question before a run, is open
  bool m_DeferredArrival = false;  // GUI thread only
  bool m_ArrivalStartedRun = false;  // the events being handled started a run (GUI thread only)
  // The node the run finished on (written by the worker as it ends, read
  // once it has), and when the wait for its return looks next (0: not yet).
  std::string m_FinishedAt;
  std::atomic<bool> m_LeftSinceFinish{false};  // the finished controller was seen gone
  Millis m_NextLookForReturn = 0;
  // The box that asks to enter the loader by hand is open (read by a worker
  // that ends the run).
  std::atomic<bool> m_ShowingInstructions{false};
  bool m_Force = false;
  IDoctorFacts* m_DoctorFacts = nullptr;
  mutable std::mutex m_ResultMutex;
  std::optional<RunResult> m_LastResult;
  std::string m_DeniedPathTold;     // the controller whose refused access was told
  std::string m_PendingAccessNotice;  // told at the next timer tick
  IRunJournalStore* m_JournalStore = nullptr;
  // The journal of the run under way, once it has one (the thread of the
  // run's step: one at a time).
  std::optional<RunJournal> m_Journal;
};

}  // namespace zarvo
