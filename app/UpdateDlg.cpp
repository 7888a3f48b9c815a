#include "app/UpdateDlg.h"

#include <filesystem>
#include <utility>

#include "app/WhatEscapes.h"
#include "base/DebugOutput.h"
#include "base/Utf8Path.h"
#include "family/ControllerTable.h"
#include "image/ImageChecks.h"
#include "image/VersionText.h"
#include "ui/FailureTexts.h"
#include "ui/QuestionTexts.h"
#include "ui/Texts.h"
#include "update/Outcomes.h"
#include "update/Preflight.h"
#include "update/RunTexts.h"

namespace zarvo {
namespace {

constexpr const char* kBusyReason = "the controller is being updated by another program";

}  // namespace

FailureReason FailureReasonOf(const RunResult& result) {
  switch (result.end) {
    case RunEnd::ImageRefused:
      switch (result.refusal) {
        case ImageRefusal::ShortFile: return FailureReason::ImageShortFile;
        case ImageRefusal::EmptyPayload: return FailureReason::ImageEmpty;
        case ImageRefusal::NotUfwImage: return FailureReason::ImageNotUfw;
        case ImageRefusal::NotLoaderImage: return FailureReason::ImageNotLoader;
        case ImageRefusal::WrongProduct: return FailureReason::ImageWrongProduct;
        case ImageRefusal::LayoutUnfit: return FailureReason::ImageLayoutUnfit;
        case ImageRefusal::EraseMismatch: return FailureReason::ImageEraseMismatch;
        case ImageRefusal::SizeMismatch:
        case ImageRefusal::None: return FailureReason::ImageSizeMismatch;
      }
      break;
    case RunEnd::FileProblem: return result.imageChanged ? FailureReason::FileChanged : FailureReason::FileProblem;
    case RunEnd::NoAnswer: return FailureReason::NoAnswer;
    case RunEnd::ControllerRefused: return FailureReason::ControllerRefused;
    case RunEnd::BadAnswer: return FailureReason::BadAnswer;
    case RunEnd::VerifyFailed: return FailureReason::VerifyFailed;
    case RunEnd::Gone: return FailureReason::Gone;
    case RunEnd::NotReturned: return FailureReason::NotReturned;
    case RunEnd::Busy: return FailureReason::Busy;
    case RunEnd::BrokeOff: return FailureReason::BrokeOff;
    case RunEnd::Success:
    case RunEnd::NotConfirmed:
    case RunEnd::NoImage:
    case RunEnd::NoController:
    case RunEnd::AccessDenied:
    case RunEnd::Stopped: break;
  }
  return FailureReason::ControllerUnavailable;
}

CUpdateDlg::CUpdateDlg(IHidBackend& backend, IClock& clock, IWindowOps& window, IFileChooser& chooser,
                       IUpdateListener* listener)
    : m_Clock(clock),
      m_Window(window),
      m_Chooser(chooser),
      m_Listener(listener ? *listener : m_SilentListener),
      m_Hid(backend, m_State.DeviceKind),
      m_Protocol(m_Hid, clock),
      m_Engine({m_State, m_Data, m_Hid, m_Protocol, m_Window, m_ImageFile, m_Reporter, m_Run, m_Worker.StopRequested(),
                &m_ExternalStop, [this] { return m_Worker.IsRunning(); }}) {}

CUpdateDlg::~CUpdateDlg() { Close(); }

void CUpdateDlg::CRunReporter::OnState(RunState state) {
  m_Dlg.m_PercentShown = -1;
  // Written before the request of the new phase goes out.
  m_Dlg.KeepJournal(state);
  if (state == RunState::Restarting) {
    m_Dlg.m_FinishedAt = m_Dlg.m_Hid.DeviceInfo().path;
    m_Dlg.m_LeftSinceFinish = false;
  }
  // A wait shows its time left from the start, not only from the next tick.
  unsigned secondsLeft = 0;
  if (const auto deadline = m_Dlg.m_Run.Deadline()) {
    const Millis now = m_Dlg.m_Clock.Now();
    secondsLeft = static_cast<unsigned>(((*deadline > now ? *deadline - now : 0) + 999) / 1000);
  }
  m_Dlg.m_Window.SetStatusText(RunStatusText(state, 0, secondsLeft));
  // The end is told with its result.
  if (!IsEnd(state)) m_Dlg.m_Listener.OnState(state);
}

void CUpdateDlg::CRunReporter::OnProgress(std::uint32_t done, std::uint32_t total) {
  const int percent = total == 0 ? 100 : static_cast<int>(std::uint64_t{done} * 100 / total);
  if (percent != m_Dlg.m_PercentShown) {
    m_Dlg.m_PercentShown = percent;
    m_Dlg.m_Window.SetStatusText(RunStatusText(RunState::Writing, percent, 0));
  }
  m_Dlg.m_Listener.OnProgress(done, total);
}

void CUpdateDlg::CRunReporter::OnTimeLeft(Millis left) {
  // The deadline is set as "Update" asks for the switch: the wait itself
  // (and its line) comes once the request has gone.
  const RunState state = m_Dlg.m_Run.State();
  if (state != RunState::Waiting && state != RunState::Restarting) return;
  m_Dlg.m_Window.SetStatusText(RunStatusText(state, 0, static_cast<unsigned>((left + 999) / 1000)));
  m_Dlg.m_Listener.OnTimeLeft(left);
}

void CUpdateDlg::CRunReporter::OnRetry(const RunRetry& retry) {
  m_Dlg.m_Window.SetStatusText(RetryStatusText(retry));
  m_Dlg.m_Listener.OnRetry(retry);
}

std::optional<RunResult> CUpdateDlg::LastResult() const {
  const std::lock_guard lock(m_ResultMutex);
  return m_LastResult;
}

void CUpdateDlg::Close() { m_Worker.StopAndJoin(); }

void CUpdateDlg::StopRun() {
  RequestStop();
  if (m_Worker.IsRunning() || !m_Run.Active()) return;
  const bool restarting = m_Run.State() == RunState::Restarting || m_Run.State() == RunState::Confirming;
  // Nothing continues the run behind the stop.
  m_State.ufwSwitchRequested = 0;
  m_State.autoUpdateOnLoader = 0;
  EndWait();
  EndRun(EndedBy(RunEnd::Stopped, {restarting ? TrMark("stopped while waiting for the controller to restart")
                                              : TrMark("stopped while waiting for the controller in its loader"),
                                   {}}));
}

bool CUpdateDlg::OnInitDialog() {
  m_Window.ShowSuccessLabel(false);
  m_Window.SetProgress(0);
  m_Data.chunkBuffer.fill(0);
  m_Data.progressBytes = 0;
  m_State.deviceVersion = kNoVersion;
  // The window follows arrivals and removals from now on; the front end
  // watches the source that this makes (CHid::Notifications).
  m_Hid.RegisterHidNotification();
  const bool found = m_Hid.IsDevicePresent() != 0;
  NoteDeniedController(found);
  if (found) {
    m_Engine.QueryDeviceVersion();
    if (m_State.updateBusy == 0 && m_State.deviceVersion != kNoVersion) m_Window.EnableButton(Button::Update, true);
  } else {
    m_Window.EnableButton(Button::Update, false);
  }
  m_Window.SetTitle(LoadUiText(kTextTitle));
  return true;
}

void CUpdateDlg::OnOpen() {
  if (m_Worker.IsRunning() || m_Run.Active()) return;  // the image must not change under a run
  const std::string filter = LoadUiText(kTextFileType) + std::string(kFilterSuffix);
  if (m_State.imageOpen) CloseImage();
  std::error_code error;
  // UTF-8 on every system (a Windows path may name what no code page can).
  const std::u8string current = std::filesystem::current_path(error).u8string();
  const std::string directory(current.begin(), current.end());
  // The file dialog runs the window's events: an arrival meanwhile must not
  // start a run while no image is open, nor one that the new image replaces.
  m_Choosing = true;
  const std::string path = m_Chooser.ChooseFile(filter, directory);
  std::string unreadable;
  // Not a silent no: the user chose this file and would wonder why nothing shows.
  if (!path.empty() && !OpenImage(path, &unreadable))
    m_Window.FailureBox(LoadFailureReason(FailureReason::FileProblem) + "\n\n" + unreadable, LoadUiText(kTextTitle));
  else if (!path.empty())
    CheckOpenedImage();
  m_Choosing = false;
  ReplayDeferredArrival();
}

void CUpdateDlg::CheckOpenedImage() {
  // What no controller could take is told now, not at "Update": the image is
  // not kept, and nothing of it is shown as if it were one.
  if (auto refusal = ImageCheckAtOpen(m_Data.imageHeader, m_ImageFile.Size())) {
    CloseImage();
    m_Window.SetEditText(Edit::ImageVersion, "");
    m_Window.SetEditText(Edit::Crc, "");
    if (!m_UpdateHeldByRefusal) m_UpdateHeldByRefusal = m_Window.IsEnabled(Button::Update);
    m_Window.EnableButton(Button::Update, false);
    m_Window.FailureBox(LoadFailureReason(FailureReasonOf(*refusal)) + "\n\n" + ReasonText(*refusal), LoadUiText(kTextTitle));
    return;
  }
  // "Update" comes back as the refused file found it, unless something
  // else has taken it since.
  if (const auto held = std::exchange(m_UpdateHeldByRefusal, std::nullopt);
      held && *held && !m_Window.IsEnabled(Button::Update) && !m_Run.Active() && !m_Worker.IsRunning())
    m_Window.EnableButton(Button::Update, true);
  // Only fileContent bytes are ever sent: what follows (a signature,
  // padding) is no fault, but the user should know it is not written.
  if (const std::uint64_t after = BytesAfterImage(m_Data.imageHeader, m_ImageFile.Size()); after > 0)
    m_Window.MessageBox(BytesAfterImageNotice(after), LoadUiText(kTextTitle));
}

bool CUpdateDlg::OpenImage(const std::string& path, std::string* error) {
  m_Data.imagePath = path;
  m_State.imageOpen = m_ImageFile.Open(path, error);
  if (!m_State.imageOpen) return false;
  // A file shorter than the header gives its own bytes followed by zeros.
  std::array<std::uint8_t, kHeaderSize> header{};
  m_ImageFile.ReadAt(0, header);
  m_Data.imageHeader = DecodeHeader(header);
  m_Window.SetEditText(Edit::FileName, path);
  m_State.imageVersion = m_Data.imageHeader.version;
  m_State.imageBeta = m_Data.imageHeader.beta;
  m_Window.SetEditText(Edit::ImageVersion, FormatImageVersion(m_Data.imageHeader));
  m_Data.imageCrc32 =
      m_ImageFile.Crc32OfWholeFile(kHeaderSize + std::uint64_t{m_Data.imageHeader.fileContent}, &m_Data.sentCrc32);
  // A CRC-32 of part of the file is no CRC-32 of the image.
  if (const std::string unread = m_ImageFile.ReadError(); !unread.empty()) {
    if (error) *error = "cannot read " + path + ": " + unread;
    CloseImage();
    return false;
  }
  m_Window.SetEditText(Edit::Crc, FormatCrc32(m_Data.imageCrc32));
  return true;
}

void CUpdateDlg::CloseImage() {
  m_ImageFile.Close();
  m_State.imageOpen = false;
}

void CUpdateDlg::RestoreImage(const std::string& path) {
  if (!path.empty() && OpenImage(path)) return;
  CloseImage();
  m_State.imageVersion = 0;
  m_State.imageBeta = 0;
  m_Data.imagePath.clear();
  m_Data.imageHeader = {};
  m_Data.imageCrc32 = 0;
  m_Data.sentCrc32 = 0;
  for (const Edit edit : {Edit::FileName, Edit::ImageVersion, Edit::Crc}) m_Window.SetEditText(edit, "");
}

bool CUpdateDlg::StartWorker(WorkerKind kind, std::function<void()> body, bool protectImage) {
  if (m_Worker.IsRunning()) return false;
  // A run that an arrival starts disables "Open" so the image cannot change
  // under it, and gives it back as it found it.
  const bool reenableOpen = protectImage && m_Window.IsEnabled(Button::Open);
  if (reenableOpen) m_Window.EnableButton(Button::Open, false);
  m_WorkerKind = kind;
  // The page's build catches no exception: a throw there ends the module,
  // and the page says that it stopped.
  return m_Worker.Start([this, kind, body = std::move(body), reenableOpen] {
    // Whatever escapes a step ends this run, not the program with every
    // other controller's run in it.
    if (const auto what = WhatEscapes(body)) {
      EndBrokenOff(BrokenOff(*what));
    } else if (kind == WorkerKind::Sequence && m_Run.Active() && m_Run.State() != RunState::Restarting) {
      // A sequence that ended without a word (it found nothing to do) still
      // lets go of the controller; a switch request keeps it for the loader,
      // and a finished one for its return. One that has switched or erased
      // the controller has left something to finish: it ends, and its
      // journal says so.
      if (m_Run.ChangesController()) {
        EndBrokenOff(EndedBy(RunEnd::BrokeOff, {TrMark("the update ended without a result"), {}}));
      } else {
        m_Run.Abandon();
        m_Hid.ReleaseAllLocks();
      }
    }
    if (reenableOpen && !m_Window.IsEnabled(Button::Open)) m_Window.EnableButton(Button::Open, true);
  });
}

void CUpdateDlg::EndBrokenOff(RunResult result) {
  DebugOutput(result.reason + "\n");
  // Nothing continues a run that has ended: a loader that comes later is
  // updated at the next "Update".
  m_State.ufwSwitchRequested = 0;
  m_State.autoUpdateOnLoader = 0;
  // The end may throw as well (a window call, the listener): the locks go,
  // and the journal is settled, whatever it got to.
  const auto again = WhatEscapes([&] {
    if (m_Run.Active()) {
      EndRun(result);
    } else {
      result.holds = ControllerHolds::Unknown;
      EndJournal(result);
    }
  });
  if (again) DebugOutput("the end of the broken-off run broke off too: " + *again + "\n");
  m_Hid.ReleaseAllLocks();
}

void CUpdateDlg::AwaitReturn(Millis deadline) {
  m_Run.SetDeadline(m_Clock.Now() + deadline);
  m_TitleCountdown = true;
  ShowTitle();
}

void CUpdateDlg::ShowTitle() {
  // A run that has ended (maybe on the worker, just now) has no wait to count.
  const auto deadline = m_Run.Active() ? m_Run.Deadline() : std::nullopt;
  if (!deadline) {
    m_SecondsShown = -1;
    if (m_TitleCountdown) m_Window.SetTitle(LoadUiText(kTextTitle));
    m_TitleCountdown = false;
    return;
  }
  const Millis now = m_Clock.Now();
  const Millis left = *deadline > now ? *deadline - now : 0;
  const auto seconds = static_cast<unsigned>((left + 999) / 1000);
  if (m_SecondsShown.exchange(static_cast<int>(seconds)) == static_cast<int>(seconds)) return;
  m_Run.TimeLeft(left);
  // The title counts down the wait for the loader, which has no bar to watch.
  if (m_TitleCountdown) m_Window.SetTitle(LoadUiText(kTextTitle) + " \u2014 " + WaitingForLoaderText(seconds));
}

void CUpdateDlg::EndWait() {
  if (!m_Run.Deadline()) return;
  m_Run.ClearDeadline();
  ShowTitle();
}

bool CUpdateDlg::MayGoPastUsualCode(DeviceKind kind) {
  const auto usual = UsualCodeDisagrees(kind, m_Data.imageHeader);
  if (!usual || m_Force) return true;
  // Arrivals wait while the user decides, as they do for the file dialog.
  m_Choosing = true;
  const bool yes =
      m_Window.AskYesNo(UsualCodeQuestion(m_Data.imageHeader.pid, *usual), LoadUiText(kTextTitle));
  m_Choosing = false;
  if (yes) return true;
  // The answer was the user's own: no box repeats it.
  EndRun(UsualCodeRefusal(kind, m_Data.imageHeader, *usual), true);
  return false;
}

void CUpdateDlg::OnUpdate() {
  m_Window.ShowSuccessLabel(false);
  if (!m_State.imageOpen) {
    m_Window.MessageBox(std::string(kNoImageMessage), LoadUiText(kTextTitle));
    m_Listener.OnRunEnded({RunEnd::NoImage, "no image is open"});
    return;
  }
  // One run per controller: a run that waits for its controller (no worker
  // runs then) is under way too.
  if (m_Worker.IsRunning() || m_Run.Active()) return;
  const auto kind = m_State.DeviceKind.Current();
  m_Run.Begin(kind && ControllerOf(*kind).mode == DeviceMode::Application);
  if (!kind) {
    EndRun({RunEnd::NoController, "no known controller is attached"});
    return;
  }
  const ControllerRow& plan = ControllerOf(*kind);
  // The lock is kept to the end of the run, across the switch into the loader.
  if (!m_Hid.AcquireLock()) {
    EndRun({RunEnd::Busy, kBusyReason});
    return;
  }

  // Before anything that changes the controller: a switch request sent for
  // an image that its loader will refuse strands the controller there.
  const bool codeFromQuery = plan.action == UpdateAction::ChunkedUpdate;
  if (auto refusal = PreflightCheck({*kind, m_Data.imageHeader, m_ImageFile.Size(),
                                     codeFromQuery ? std::optional(m_State.loaderProductCode.load()) : std::nullopt})) {
    EndRun(std::move(*refusal));
    return;
  }
  if (!MayGoPastUsualCode(*kind)) return;
  if (!m_Hid.OpenDevice()) {
    EndRun({RunEnd::NoController, "cannot open the controller: " + m_Hid.LastOpenError()});
    return;
  }
  m_Window.EnableButton(Button::Update, false);
  m_Window.EnableButton(Button::Open, false);
  m_Window.SetProgress(0);

  switch (plan.action) {
    case UpdateAction::UfwSwitch:
      m_State.ufwSwitchRequested = 1;
      AwaitReturn(kLoaderReturnDeadline);
      StartWorker(WorkerKind::SwitchRequest, [this] { m_Engine.RequestUfwSwitch(); }, false);
      break;
    case UpdateAction::BlockUpdate:
      StartWorker(WorkerKind::Sequence, [this] { m_Engine.GuardedBlockUpdate(); }, false);
      break;
    case UpdateAction::ChunkedUpdate:
      StartWorker(WorkerKind::Sequence, [this] { m_Engine.ChunkedUpdate(false); }, false);
      break;
    case UpdateAction::ChunkedUpdateWithProductCode:
      StartWorker(WorkerKind::Sequence, [this] { m_Engine.ChunkedUpdate(true); }, false);
      break;
    case UpdateAction::LoaderSwitch:
      // The loader's arrival continues this press (a wait that ran out
      // cleared what the version query had set).
      m_State.autoUpdateOnLoader = 1;
      AwaitReturn(kLoaderReturnDeadline);
      StartWorker(WorkerKind::SwitchRequest, [this] { m_Engine.RequestLoaderSwitch(); }, false);
      break;
    case UpdateAction::HandEntry:
      // No request switches this controller: its user enters the loader by
      // hand. The wait starts before the instructions, so a loader that
      // arrives while they are still shown ends it, and closes them.
      m_State.autoUpdateOnLoader = 1;
      AwaitReturn(kLoaderReturnDeadline);
      m_Run.Enter(RunState::Waiting);
      m_Listener.OnAskedToEnterLoader();
      m_ShowingInstructions = true;
      m_Window.MessageBox(LoadUiText(kTextEnterLoaderByHand), LoadUiText(kTextTitle));
      m_ShowingInstructions = false;
      break;
  }
}

void CUpdateDlg::StartArrivalUpdate(DeviceKind kind) {
  m_Window.ShowSuccessLabel(false);
  // The run that asked for this loader goes on; an arrival that continues a
  // run by itself (after a version query) begins one. Either way before
  // anything below can end it.
  EndWait();
  if (m_Run.State() == RunState::Waiting)
    m_Run.Enter(RunState::Checking);
  else
    m_Run.Begin(true);
  if (const auto code = ControllerOf(kind).assumedProductCodeOnArrival) m_State.loaderProductCode = *code;
  // Held since "Update" when the loader is the one this dialog switched.
  if (!m_Hid.AcquireLock()) {
    EndRun({RunEnd::Busy, kBusyReason});
    return;
  }
  if (!m_Hid.OpenDevice()) {
    EndRun({RunEnd::NoController, "cannot open the controller: " + m_Hid.LastOpenError()});
    return;
  }
  // The instructions have done their job: the controller is in its loader.
  if (m_ShowingInstructions) m_Window.CloseMessageBox();
  m_Window.EnableButton(Button::Update, false);
  m_Window.SetProgress(0);
  m_ArrivalStartedRun = true;
  // Only loaders continue a run, each with the sequence "Update" starts on it.
  const bool readProductCode = ControllerOf(kind).action == UpdateAction::ChunkedUpdateWithProductCode;
  if (ControllerOf(kind).action == UpdateAction::BlockUpdate)
    StartWorker(WorkerKind::Sequence, [this] { m_Engine.GuardedBlockUpdate(); }, true);
  else
    StartWorker(WorkerKind::Sequence, [this, readProductCode] { m_Engine.ChunkedUpdate(readProductCode); }, true);
}

int CUpdateDlg::OnDeviceChange(DeviceEvent event) {
  bool present = false;
  switch (event) {
    case DeviceEvent::TreeChanged:
      // A running worker owns the controller and "Update", and may be the very
      // cause of the change (it restarts the controller at the end of a run):
      // a presence check now would see the controller there or gone depending
      // on how far the worker has got. A controller that went meanwhile is
      // handled by its removal.
      if (m_Worker.IsRunning()) break;
      present = m_Hid.IsDevicePresent() != 0;
      OfferWhy(present);
      if (present) {
        // Nor while the dialog waits for a controller to come back in its loader.
        if (m_State.ufwSwitchRequested == 1 || m_State.updateBusy != 0 || m_State.deviceVersion == kNoVersion ||
            m_Run.Active())
          break;
        m_Window.EnableButton(Button::Update, true);
      } else {
        if (m_Run.State() == RunState::Restarting) m_LeftSinceFinish = true;
        m_Window.EnableButton(Button::Update, false);
        m_UpdateHeldByRefusal.reset();  // a good image later finds no controller to give "Update" back for
        m_SecondsShown = -1;
        ShowTitle();  // with the wait for the loader, while there is one
      }
      break;

    case DeviceEvent::Arrival:
      // A switch request's worker ends within its bound once its controller
      // has gone; it is asked to end now, and the arrival waits for it (a
      // join here could wait on a window call that worker makes to this
      // very thread).
      if (m_Worker.IsRunning() && m_WorkerKind == WorkerKind::SwitchRequest) m_State.loaderArrived = true;
      if (m_Worker.IsRunning() || m_Choosing) {
        m_DeferredArrival = true;
        break;
      }
      HandleArrival();
      break;

    case DeviceEvent::Removal:
      if (m_Hid.IsDevicePresent()) break;
      OfferWhy(false);
      if (m_Run.State() == RunState::Restarting) m_LeftSinceFinish = true;
      m_Window.EnableButton(Button::Update, false);
      m_UpdateHeldByRefusal.reset();
      DebugOutput(LoadUiText(kTextTitle) + "\n");
      m_SecondsShown = -1;
      ShowTitle();
      break;
  }
  return 1;
}

void CUpdateDlg::HandleArrival() {
  const bool found = m_Hid.IsDevicePresent() != 0;
  NoteDeniedController(found);
  if (!found) return;
  // A failed run leaves updateBusy set until the next arrival. No worker runs
  // here, so it is cleared before one starts and that worker's guard sees it.
  m_State.updateBusy = 0;
  const DeviceKind kind = *m_State.DeviceKind.Current();
  const ControllerRow& plan = ControllerOf(kind);
  // A loader that arrives is a new one: what an earlier loader reported does
  // not stand for it.
  if (plan.versionRead == VersionRead::LoaderQuery) m_State.loaderProductCode = 0;
  // The controller that a finished run restarted: its version confirms the
  // run, and no new run starts on it.
  // Only a controller that has left since (or shows up at another node) has
  // restarted: an arrival of something else meanwhile must not find the
  // loader still there and read back the version word just written.
  const bool confirming = m_Run.State() == RunState::Restarting && !m_Worker.IsRunning() &&
                          (m_LeftSinceFinish || m_Hid.DeviceInfo().path != m_FinishedAt);
  if (confirming) {
    EndWait();
    m_Run.Enter(RunState::Confirming);
  }
  const bool continues = !confirming &&
                         ((plan.arrival == ArrivalContinues::AfterUfwSwitch && m_State.ufwSwitchRequested == 1) ||
                          (plan.arrival == ArrivalContinues::AfterAppQuery && m_State.autoUpdateOnLoader == 1));
  if (continues) StartArrivalUpdate(kind);
  m_State.ufwSwitchRequested = 0;
  // Nothing runs on the controller now: what a failed run left disabled comes
  // back with the controller, "Open" like "Update".
  if (!m_Worker.IsRunning() && !m_Window.IsEnabled(Button::Open)) m_Window.EnableButton(Button::Open, true);
  // A run this arrival started owns the channel from now on: a query here
  // would race its worker (which may even have ended already).
  if (!continues) m_Engine.QueryDeviceVersion();
  if (confirming) ConfirmUpdate(kind);
}

void CUpdateDlg::LookForReturn() {
  if (m_Run.State() != RunState::Restarting || m_Worker.IsRunning() || m_Choosing) {
    m_NextLookForReturn = 0;
    return;
  }
  const Millis now = m_Clock.Now();
  if (m_NextLookForReturn == 0) m_NextLookForReturn = now + kReturnLookInterval;
  if (now < m_NextLookForReturn) return;
  m_NextLookForReturn = now + kReturnLookInterval;
  // A controller at the node it was finished on has not restarted yet.
  if (m_Hid.IsDevicePresent() && m_Hid.DeviceInfo().path != m_FinishedAt) HandleArrival();
}

void CUpdateDlg::ConfirmUpdate(DeviceKind kind) {
  using Unconfirmed = RunResult::Unconfirmed;
  RunResult result{.end = RunEnd::Success};
  result.versionAfter = m_Data.deviceVersionText;
  // A controller that ran its application before and comes back in a loader
  // did not start the new firmware, whatever its loader reads back.
  if (m_Run.StartedInApplication() && ControllerOf(kind).mode != DeviceMode::Application)
    result.unconfirmed = Unconfirmed::BackInLoader;
  else if (m_State.deviceVersion == kNoVersion || result.versionAfter.empty())
    result.unconfirmed = Unconfirmed::NoVersion;
  // The number the version word and the header carry (a beta tag is not
  // part of what the loader writes).
  else if (m_State.deviceVersion != m_State.imageVersion)
    result.unconfirmed = Unconfirmed::OtherVersion;
  if (result.unconfirmed != Unconfirmed::No) {
    const TrMessage why =
        result.unconfirmed == Unconfirmed::BackInLoader
            ? TrMessage{TrMark("written; not confirmed: it came back in its loader"), {}}
        : result.unconfirmed == Unconfirmed::NoVersion
            ? TrMessage{TrMark("written; not confirmed: it did not report its version"), {}}
            : TrMessage{TrMark("written; not confirmed: it reports {version}"), {{"version", result.versionAfter}}};
    const RunResult unconfirmed = EndedBy(RunEnd::NotConfirmed, why);
    result.end = unconfirmed.end;
    result.reason = unconfirmed.reason;
    result.chain = unconfirmed.chain;
  }
  EndRun(std::move(result));
}

void CUpdateDlg::ReplayDeferredArrival() {
  if (!m_DeferredArrival || m_Worker.IsRunning() || m_Choosing) return;
  m_DeferredArrival = false;
  OnDeviceEvents({DeviceEvent::Arrival});
}

void CUpdateDlg::OnDeviceEvents(const std::vector<DeviceEvent>& events) {
  bool plugged = false;
  m_ArrivalStartedRun = false;
  for (DeviceEvent event : events) {
    OnDeviceChange(event);
    plugged |= event != DeviceEvent::TreeChanged;
  }
  // The tree changed by the loader that these events handed a run: the run
  // owns it now, and a presence check would race its worker (which may
  // already have ended on a fast link).
  if (plugged && !m_ArrivalStartedRun) OnDeviceChange(DeviceEvent::TreeChanged);
}

void CUpdateDlg::OnTimer() {
  if (!m_PendingAccessNotice.empty()) {
    // Cleared first: the box runs the window's events, timer ticks among them.
    const std::string notice = std::move(m_PendingAccessNotice);
    m_PendingAccessNotice.clear();
    m_Window.FailureBox(notice, LoadUiText(kTextTitle));
  }
  ReplayDeferredArrival();
  const auto deadline = m_Run.Deadline();
  if (!deadline) return;
  if (m_Clock.Now() < *deadline || m_Worker.IsRunning()) {
    ShowTitle();  // the time left
    LookForReturn();
    return;
  }
  if (m_Run.State() == RunState::Restarting) {
    m_NextLookForReturn = 0;
    EndWait();
    RunResult notBack = EndedBy(RunEnd::NotConfirmed, {TrMark("written; not confirmed: it did not come back within {seconds} s"),
                                                       {{"seconds", std::to_string(kConfirmDeadline / 1000)}}});
    notBack.unconfirmed = RunResult::Unconfirmed::NotBack;
    EndRun(std::move(notBack));
    return;
  }
  // The controller did not come back in its loader in time: the buttons come
  // back. Nothing continues the run any more, behind the box that says so or
  // after it: a loader that comes later is updated when the user presses
  // "Update" again.
  EndWait();
  m_State.ufwSwitchRequested = 0;
  m_State.autoUpdateOnLoader = 0;
  EndRun({RunEnd::NotReturned, "the controller did not come back in its loader"});
}

void CUpdateDlg::OfferWhy(bool found) {
  if (m_DoctorFacts) m_Window.ShowWhyLink(!found && !m_Run.Active());
}

std::vector<DoctorFinding> CUpdateDlg::BlockingFindings() {
  std::vector<DoctorFinding> blocking;
  if (!m_DoctorFacts) return blocking;
  for (DoctorFinding& finding : CheckSystem(*m_DoctorFacts).findings)
    if (finding.blocks) blocking.push_back(std::move(finding));
  return blocking;
}

void CUpdateDlg::NoteDeniedController(bool found) {
  OfferWhy(found);
  const auto& denied = m_Hid.LastDiscovery().denied;
  if (found || !denied) {
    m_DeniedPathTold.clear();
    return;
  }
  if (denied->path == m_DeniedPathTold) return;  // told once per arrival
  m_DeniedPathTold = denied->path;
  m_PendingAccessNotice = AccessDeniedMessage(denied->path, denied->error.udevRule);
}

void CUpdateDlg::KeepJournal(RunState state) {
  if (!m_JournalStore || IsEnd(state)) return;
  const auto kind = m_State.DeviceKind.Current();
  if (!m_Journal) {
    // Nothing before the switch request or the first erase leaves anything
    // to finish.
    if (state != RunState::Switching && state != RunState::Erasing) return;
    // Absolute: the program that finishes the run may start elsewhere.
    std::error_code error;
    const std::u8string absolute = std::filesystem::absolute(PathFromUtf8(m_Data.imagePath), error).u8string();
    m_Journal = RunJournal{.imagePath = error ? m_Data.imagePath : std::string(absolute.begin(), absolute.end()),
                           .imageCrc32 = m_Data.imageCrc32,
                           .port = m_Hid.DeviceInfo().port,
                           .identity = kind ? std::string(ControllerOf(*kind).name) : std::string()};
  }
  // A controller on no known port cannot be found again by it.
  if (m_Journal->port.empty()) return;
  m_Journal->phase = state;
  if (kind) m_Journal->lastSeenAs = std::string(ControllerOf(*kind).name);
  StoreJournal(*m_Journal);
}

void CUpdateDlg::StoreJournal(const RunJournal& journal) {
  std::string reason;
  // Not kept (or a store that threw) is no reason to leave the controller
  // half-updated: the run goes on.
  const auto thrown = WhatEscapes([&] {
    if (!m_JournalStore->Keep(journal, &reason)) DebugOutput("cannot keep the run's journal: " + reason + "\n");
  });
  if (thrown) DebugOutput("cannot keep the run's journal: " + *thrown + "\n");
}

void CUpdateDlg::EndJournal(const RunResult& result) {
  if (!m_Journal) return;
  const RunJournal journal = *std::exchange(m_Journal, std::nullopt);
  if (journal.port.empty()) return;
  if (!EndLeavesJournal(result, m_Run.Finished())) {
    if (const auto thrown = WhatEscapes([&] { m_JournalStore->Drop(journal.port); }))
      DebugOutput("cannot remove the run's journal: " + *thrown + "\n");
    return;
  }
  RunJournal left = journal;
  left.holds = result.holds;
  StoreJournal(left);
}

void CUpdateDlg::EndRun(RunResult result, bool toldAlready) {
  const bool onWorker = m_Worker.IsCurrentThread();
  const auto kind = m_State.DeviceKind.Current();
  // The reset hint helps only with a controller known to be in a loader:
  // one this run found there or saw come back there. Not with one that
  // did not come back, which may be anywhere.
  const bool reached = result.end != RunEnd::Busy && result.end != RunEnd::NoController;
  const bool inLoaderNow = reached && kind && ControllerOf(*kind).mode != DeviceMode::Application;
  if (!result.Written() && result.end != RunEnd::Stopped) result.inLoader = inLoaderNow;
  // Ended before any box opens: a run that starts while it is open (a late
  // loader) is a new one.
  m_Run.End(result, inLoaderNow);
  // The journal is settled while the controller is still ours: a program
  // that takes it the moment it is free must not find a journal of this run
  // that is about to change or go.
  EndJournal(result);
  m_Hid.ReleaseAllLocks();
  ShowTitle();
  {
    const std::lock_guard lock(m_ResultMutex);
    m_LastResult = result;
  }
  m_Window.SetStatusText(EndStatusText(result));
  // The instructions to enter the loader by hand have lost their reason.
  if (m_ShowingInstructions) m_Window.CloseMessageBox();
  const std::string title = LoadUiText(kTextTitle);
  if (result.Written()) {
    // The controller is free again: "Update" for one that is here (and has
    // told its version), as at the start.
    const bool present = m_Hid.IsDevicePresent() != 0;
    m_Window.EnableButton(Button::Open, true);
    m_Window.EnableButton(Button::Update, present && m_State.deviceVersion != kNoVersion);
    if (!present) m_Window.SetEditText(Edit::DeviceVersion, VersionBoxText(result.holds, false));
    if (result.Ok()) {
      m_Window.MessageBox(m_Data.successText, title);
      m_Window.ShowSuccessLabel(true);
    } else {
      m_Window.FailureBox(EndStatusText(result), title, FailureDetails(result));
    }
  } else if (result.end != RunEnd::Stopped) {
    // The version box no longer shows what the controller runs.
    const bool presentNow = onWorker ? !m_Hid.DeviceGone() : m_Hid.IsDevicePresent() != 0;
    if (const std::string known = VersionBoxText(result.holds, presentNow); !known.empty() && reached)
      m_Window.SetEditText(Edit::DeviceVersion, known);
    // "No image" has told the user in its own box already.
    if (result.end != RunEnd::NoImage && !toldAlready)
      m_Window.FailureBox(FailureMessage(FailureReasonOf(result), result.inLoader), title, FailureDetails(result));
    // As after a success: nothing runs on the controller any more, so the
    // version query and the device-change handling may use it again. Unless
    // a run started while the box was open on this thread (a late loader):
    // that one owns the buttons now.
    if (onWorker || !m_Worker.IsRunning()) {
      m_State.updateBusy = 0;
      m_Window.EnableButton(Button::Open, true);
      // A worker asks the channel (discovery belongs to the GUI thread).
      const bool present = onWorker ? !m_Hid.DeviceGone() : m_Hid.IsDevicePresent() != 0;
      m_Window.EnableButton(Button::Update, present && result.end != RunEnd::Busy);
    }
  }
  m_Listener.OnRunEnded(result);
}

}  // namespace zarvo
