#include "win/UpdateDialog.h"

#include <commctrl.h>
#include <objbase.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/CutShortOffer.h"
#include "app/JournalsAtStart.h"
#include "app/UpdateDlg.h"
#include "hid/win32/WideText.h"
#include "hid/win32/Win32DeviceMonitor.h"
#include "hid/win32/Win32HidBackend.h"
#include "ui/Catalogue.h"
#include "ui/DoctorTexts.h"
#include "ui/QuestionTexts.h"
#include "ui/Texts.h"
#include "ui/DialogTemplate.h"
#include "ui/ResourceIds.h"
#include "update/RunTexts.h"
#include "win/Win32FileChooser.h"
#include "win/Win32WindowOps.h"

namespace zarvo {
namespace {

// How often a notification source without a window of its own (the
// simulated bus) is polled, and how often the dialog's deadlines are looked at.
constexpr UINT_PTR kNotificationPollTimer = 1;
constexpr UINT kNotificationPollMs = 50;
constexpr UINT_PTR kDeadlineTimer = 2;
constexpr UINT kDeadlineCheckMs = 250;
// Once, as soon as the dialog is up: the offer to finish a cut-short run.
constexpr UINT_PTR kCutShortOfferTimer = 3;

// Posted to itself after a WM_DEVICECHANGE: drain the notification source.
constexpr UINT kTakeDeviceEvents = WM_APP + 2;
// Posted by the run's relay for the taskbar button: wParam one of the kinds,
// lParam the state, the share written in per mille, or nothing.
constexpr UINT kTaskbarEvent = WM_APP + 3;
constexpr WPARAM kTaskbarState = 0;
constexpr WPARAM kTaskbarProgress = 1;
constexpr WPARAM kTaskbarEnded = 2;

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

HICON LoadApplicationIcon(int widthMetric, int heightMetric) {
  return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APPLICATION_ICON), IMAGE_ICON,
                                       GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric), 0));
}

// The message box that is being made on this thread: its owner, and where its
// window goes once the system has made it.
struct BoxCatch {
  HWND owner;
  HWND* box;
};
thread_local BoxCatch* t_BoxCatch = nullptr;

LRESULT CALLBACK CatchBoxWindow(int code, WPARAM wParam, LPARAM lParam) {
  BoxCatch* c = t_BoxCatch;
  if (code == HCBT_CREATEWND && c && !*c->box &&
      reinterpret_cast<const CBT_CREATEWNDW*>(lParam)->lpcs->hwndParent == c->owner)
    *c->box = reinterpret_cast<HWND>(wParam);
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Runs show with the window of the box that it makes caught into *window.
int CatchingBoxWindow(HWND owner, HWND* window, const std::function<int()>& show) {
  BoxCatch catching{owner, window};
  BoxCatch* const outer = t_BoxCatch;
  t_BoxCatch = &catching;
  HHOOK hook = SetWindowsHookExW(WH_CBT, &CatchBoxWindow, nullptr, GetCurrentThreadId());
  const int answer = show();
  if (hook) UnhookWindowsHookEx(hook);
  t_BoxCatch = outer;
  return answer;
}

int EditId(Edit edit) {
  switch (edit) {
    case Edit::FileName: return IDC_FILE_NAME;
    case Edit::Crc: return IDC_CRC;
    case Edit::ImageVersion: return IDC_IMAGE_VERSION;
    case Edit::DeviceVersion: return IDC_DEVICE_VERSION;
  }
  return 0;
}

}  // namespace

CWin32UpdateDialog::CWin32UpdateDialog(IHidBackend& backend, CWin32HidBackend* system, IClock& clock,
                                       Options options)
    : m_Backend(backend), m_System(system), m_Clock(clock), m_Options(std::move(options)) {
  m_BigIcon = LoadApplicationIcon(SM_CXICON, SM_CYICON);
  m_SmallIcon = LoadApplicationIcon(SM_CXSMICON, SM_CYSMICON);
}

CWin32UpdateDialog::~CWin32UpdateDialog() {
  m_Dlg.reset();
  if (m_BigIcon) DestroyIcon(m_BigIcon);
  if (m_SmallIcon) DestroyIcon(m_SmallIcon);
}

INT_PTR CWin32UpdateDialog::DoModal() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  // The taskbar button is a COM object of this thread's.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  m_TaskbarButtonCreated = RegisterWindowMessageW(L"TaskbarButtonCreated");
  const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_UPDATE_DIALOG), nullptr,
                                         &CWin32UpdateDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  m_Taskbar.SetButton(nullptr);
  m_SystemTaskbar.reset();
  if (com) CoUninitialize();
  m_Window = nullptr;
  return result;
}

void CWin32UpdateDialog::CRunRelay::OnState(RunState state) {
  if (Next()) Next()->OnState(state);
  Post(kTaskbarState, static_cast<LPARAM>(state));
}

void CWin32UpdateDialog::CRunRelay::OnProgress(std::uint32_t done, std::uint32_t total) {
  if (Next()) Next()->OnProgress(done, total);
  Post(kTaskbarProgress, total == 0 ? 1000 : static_cast<LPARAM>(std::uint64_t{done} * 1000 / total));
}

void CWin32UpdateDialog::CRunRelay::OnTimeLeft(Millis left) {
  if (Next()) Next()->OnTimeLeft(left);
}

void CWin32UpdateDialog::CRunRelay::OnRetry(const RunRetry& retry) {
  if (Next()) Next()->OnRetry(retry);
}

void CWin32UpdateDialog::CRunRelay::OnAskedToEnterLoader() {
  if (Next()) Next()->OnAskedToEnterLoader();
}

void CWin32UpdateDialog::CRunRelay::OnRunEnded(const RunResult& result) {
  if (Next()) Next()->OnRunEnded(result);
  Post(kTaskbarEnded, 0);
}

void CWin32UpdateDialog::CRunRelay::Post(WPARAM kind, LPARAM value) const {
  // Posted, not sent: the worker does not wait for the taskbar.
  if (HWND window = m_Dialog.m_Window) PostMessageW(window, kTaskbarEvent, kind, value);
}

void CWin32UpdateDialog::OnTaskbarEvent(WPARAM kind, LPARAM value) {
  switch (kind) {
    case kTaskbarState: m_Taskbar.OnState(static_cast<RunState>(value)); break;
    case kTaskbarProgress: m_Taskbar.OnProgress(static_cast<int>(value)); break;
    case kTaskbarEnded:
      m_Taskbar.OnRunEnded();
      CloseQuestionIfRunEnded();
      break;
    default: break;
  }
}

INT_PTR CALLBACK CWin32UpdateDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    reinterpret_cast<CWin32UpdateDialog*>(lParam)->m_Window = window;
  }
  auto* dialog = reinterpret_cast<CWin32UpdateDialog*>(GetWindowLongPtrW(window, DWLP_USER));
  return dialog ? dialog->HandleMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CWin32UpdateDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == m_TaskbarButtonCreated && m_TaskbarButtonCreated != 0) {
    // The button exists only from now on; a test's stands in for it.
    if (!m_Options.taskbar && !m_SystemTaskbar) {
      m_SystemTaskbar = MakeSystemTaskbarButton(m_Window);
      m_Taskbar.SetButton(m_SystemTaskbar.get());
    }
    return TRUE;
  }
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      return TRUE;  // the system gives the focus to the first tab stop
    case WM_PAINT:
      return PaintMinimised();
    case WM_QUERYDRAGICON:
      return reinterpret_cast<INT_PTR>(m_BigIcon);
    case WM_SETCURSOR:
      // The system puts the class cursor back whenever the mouse moves; while
      // a request waits for its answer the wait cursor stays.
      if (m_WaitDepth == 0) return FALSE;
      SetCursor(LoadCursorW(nullptr, IDC_WAIT));
      SetWindowLongPtrW(m_Window, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case WM_DEVICECHANGE:
      if (auto* monitor = m_Dlg ? dynamic_cast<CWin32DeviceMonitor*>(m_Dlg->Channel().Notifications()) : nullptr)
        monitor->OnDeviceChange(wParam, lParam);
      // The system waits for this message's answer: the presence check and
      // the version query run once it has it.
      PostMessageW(m_Window, kTakeDeviceEvents, 0, 0);
      SetWindowLongPtrW(m_Window, DWLP_MSGRESULT, TRUE);
      return TRUE;
    case kTakeDeviceEvents:
      TakeDeviceEvents();
      return TRUE;
    case WM_TIMER:
      if (m_ShutDown) return TRUE;
      if (wParam == kNotificationPollTimer) TakeDeviceEvents();
      if (wParam == kCutShortOfferTimer) {
        KillTimer(m_Window, kCutShortOfferTimer);
        OfferToFinishCutShort(*m_Dlg, *m_Ops, LookAtCutShortRuns(*m_Journals, m_Backend, m_Clock));
      }
      if (wParam == kDeadlineTimer) {
        m_Dlg->OnTimer();
        CloseQuestionIfRunEnded();
      }
      return TRUE;
    case kTaskbarEvent:
      OnTaskbarEvent(wParam, lParam);
      return TRUE;
    case kRunWindowOperation:
      if (m_Ops) m_Ops->RunSent(lParam);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (HIWORD(wParam) == BN_CLICKED && !m_ShutDown) {
        if (id == IDC_UPDATE) m_Dlg->OnUpdate();
        if (id == IDC_OPEN) m_Dlg->OnOpen();
        if (id == IDC_WHY_LINK) ShowWhy();
      }
      if (id == IDOK || id == IDCANCEL) End(id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void CWin32UpdateDialog::OnInitDialog() {
  SendMessageW(m_Window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_BigIcon));
  SendMessageW(m_Window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_SmallIcon));
  // The success label is the first static with no number of its own.
  m_SuccessLabel = GetDlgItem(m_Window, kStaticId);
  NameEditsByTheirLabels();
  SendMessageW(Control(IDC_PROGRESS), PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SendMessageW(Control(IDC_PROGRESS), PBM_SETPOS, 0, 0);

  m_Ops = std::make_unique<CWin32WindowOps>(static_cast<IWindowOps&>(*this), m_Window);
  m_SystemChooser = std::make_unique<CWin32FileChooser>(m_Window);
  IFileChooser& chooser = m_Options.chooser ? *m_Options.chooser : static_cast<IFileChooser&>(*m_SystemChooser);
  // The notifications of real controllers come to this window.
  if (m_System) m_System->SetNotifyWindow(m_Window);
  if (m_Options.taskbar) m_Taskbar.SetButton(m_Options.taskbar);
  m_Dlg = std::make_unique<CUpdateDlg>(m_Backend, m_Clock, *m_Ops, chooser, &m_Relay);
  // Before the presence check, which offers "Why?" when it finds nothing.
  if (m_Options.doctorFacts) {
    MakeWhyLink();
    m_Dlg->SetDoctorFacts(m_Options.doctorFacts);
  }
  if (!m_Options.journalFolder.empty()) {
    m_Journals = std::make_unique<CRunJournalFolder>(m_Options.journalFolder);
    m_Dlg->SetJournalStore(m_Journals.get());
  }
  // Before the window is shown: the presence check and the version query.
  m_Dlg->OnInitDialog();
  if (m_Journals) SetTimer(m_Window, kCutShortOfferTimer, 0, nullptr);

  SetTimer(m_Window, kNotificationPollTimer, kNotificationPollMs, nullptr);
  SetTimer(m_Window, kDeadlineTimer, kDeadlineCheckMs, nullptr);
}

bool CWin32UpdateDialog::PaintMinimised() {
  if (!IsIconic(m_Window)) return false;  // the dialog paints itself
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(m_Window, &paint);
  SendMessageW(m_Window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  const int iconWidth = GetSystemMetrics(SM_CXICON);
  const int iconHeight = GetSystemMetrics(SM_CYICON);
  RECT client;
  GetClientRect(m_Window, &client);
  // The icon centred in the client area.
  const int x = (client.right - client.left - iconWidth + 1) / 2;
  const int y = (client.bottom - client.top - iconHeight + 1) / 2;
  DrawIcon(dc, x, y, m_BigIcon);
  EndPaint(m_Window, &paint);
  return true;
}

void CWin32UpdateDialog::TakeDeviceEvents() {
  if (m_ShutDown || !m_Dlg) return;
  IDeviceMonitor* monitor = m_Dlg->Channel().Notifications();
  if (!monitor) return;
  const std::vector<DeviceEvent> events = monitor->TakeEvents(0);
  if (!events.empty()) m_Dlg->OnDeviceEvents(events);
}

void CWin32UpdateDialog::End(int result) {
  // A second close while the question is open is answered by the question;
  // the end that the last closing box posts has been agreed to already.
  if (m_AskingToStop) return;
  if (!m_EndRequested && !m_ShutDown && m_Dlg && m_Dlg->RunChangesController()) {
    if (!AskToStop()) return;
    m_TellWhatIsHeld = true;
  }
  if (m_OpenBoxes > 0) {
    // A worker may wait on the box, and the box's own loop runs below this
    // call: close the boxes and end once the last has returned.
    m_EndRequested = true;
    m_Dlg->RequestStop();
    for (HWND window : OwnedWindows())
      if (window != m_Window) EndDialog(window, IDOK);
    return;
  }
  if (m_TellWhatIsHeld) {
    m_TellWhatIsHeld = false;
    m_EndRequested = false;  // the boxes are closed; the one that follows ends nothing
    StopAndTellWhatIsHeld();
  }
  Shutdown();
  EndDialog(m_Window, result);
}

bool CWin32UpdateDialog::AskToStop() {
  // The run goes on while the box is open (its calls are taken by the box's
  // loop) and may end; "Yes" then only closes.
  m_AskingToStop = true;
  m_QuestionLostReason = false;
  const int answer = CatchingBoxWindow(m_Window, &m_Question, [&] {
    return MessageBoxW(m_Window, WideFromUtf8(LoadStopQuestion()).c_str(),
                       WideFromUtf8(LoadUiText(kTextTitle)).c_str(), MB_YESNO | MB_DEFBUTTON2);
  });
  m_Question = nullptr;
  m_AskingToStop = false;
  // A question closed by the run's end keeps the dialog: its user sees how
  // the run ended, and a close from then on asks nothing.
  return answer == IDYES && !m_QuestionLostReason;
}

void CWin32UpdateDialog::CloseQuestionIfRunEnded() {
  if (!m_AskingToStop || !m_Question || m_QuestionLostReason || !m_Dlg || m_Dlg->RunChangesController()) return;
  m_QuestionLostReason = true;
  EndDialog(m_Question, IDNO);
}

void CWin32UpdateDialog::WaitForWorkerTakingItsCalls() {
  while (m_Dlg->WorkerRunning()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_SENDMESSAGE);
    MSG sent;
    PeekMessageW(&sent, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

void CWin32UpdateDialog::StopAndTellWhatIsHeld() {
  m_Dlg->RequestStop();
  // The worker's last calls (the status line, the buttons) are taken while
  // it stops.
  WaitForWorkerTakingItsCalls();
  // A run that waits with no worker (for the loader, or the restart) ends
  // here; one whose worker stopped has ended already.
  m_Dlg->StopRun();
  const std::optional<RunResult> last = m_Dlg->LastResult();
  const ControllerHolds holds = last ? last->holds : m_Dlg->Run().HoldsNow(false);
  ShowBox(HoldsText(holds), LoadUiText(kTextTitle), MB_OK | MB_ICONINFORMATION);
}

std::vector<HWND> CWin32UpdateDialog::OwnedWindows() const {
  struct Search {
    HWND owner;
    std::vector<HWND> found;
  } search{m_Window, {}};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM lParam) {
        auto* s = reinterpret_cast<Search*>(lParam);
        if (GetWindow(window, GW_OWNER) == s->owner) s->found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void CWin32UpdateDialog::Shutdown() {
  if (m_ShutDown || !m_Dlg) return;
  m_ShutDown = true;
  // The worker is told to stop first; then nothing reaches the controls any
  // more. A worker may be waiting on a call that it sent before the detach:
  // the calls it sends are taken (and skipped) while the dialog waits for it,
  // which is at most one protocol pause.
  m_Dlg->RequestStop();
  m_Ops->Detach();
  KillTimer(m_Window, kNotificationPollTimer);
  KillTimer(m_Window, kDeadlineTimer);
  KillTimer(m_Window, kCutShortOfferTimer);
  ShowWindow(m_Window, SW_HIDE);
  WaitForWorkerTakingItsCalls();
  m_Dlg->Close();
}

void CWin32UpdateDialog::NameEditsByTheirLabels() {
  // A screen reader names an edit by the static just before it in the window
  // order; the template puts "UFW File：" after its edit, so that label moves
  // to just before it. Statics are no tab stops: the tab order stays.
  std::vector<HWND> controls;
  for (HWND child = GetWindow(m_Window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    controls.push_back(child);
  if (controls.size() != kDialogControls.size()) return;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const auto label = LabelOf(i);
    if (!label) continue;
    HWND before = GetWindow(controls[i], GW_HWNDPREV);
    if (before == controls[*label]) continue;
    SetWindowPos(controls[*label], before ? before : HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

void CWin32UpdateDialog::SetProgress(int position) {
  HWND bar = Control(IDC_PROGRESS);
  SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  // Screen readers announce the bar's value when told it changed.
  NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, bar, OBJID_CLIENT, CHILDID_SELF);
}

void CWin32UpdateDialog::EnableButton(Button button, bool enabled) {
  EnableWindow(Control(button == Button::Update ? IDC_UPDATE : IDC_OPEN), enabled);
}

void CWin32UpdateDialog::ShowSuccessLabel(bool shown) { ShowWindow(m_SuccessLabel, shown ? SW_SHOW : SW_HIDE); }

void CWin32UpdateDialog::SetEditText(Edit edit, const std::string& text) {
  SetWindowTextW(Control(EditId(edit)), WideFromUtf8(text).c_str());
}

void CWin32UpdateDialog::SetTitle(const std::string& title) { SetWindowTextW(m_Window, WideFromUtf8(title).c_str()); }

IWindowOps* CWin32UpdateDialog::WindowOps() const { return m_Ops.get(); }

void CWin32UpdateDialog::MessageBox(const std::string& text, const std::string& caption) {
  ShowBox(text, caption, MB_OK);
}

void CWin32UpdateDialog::FailureBox(const std::string& text, const std::string& caption, const std::string& details) {
  m_Taskbar.OnFailureShown();
  ShowDetailsBox(text, caption, details, true);
}

void CWin32UpdateDialog::ShowDetailsBox(const std::string& text, const std::string& caption,
                                        const std::string& details, bool failure) {
  if (!details.empty() && ShowTaskDialog(text, caption, details, failure)) return;
  ShowBox(details.empty() ? text : text + "\n\n" + details, caption,
          MB_OK | (failure ? MB_ICONERROR : MB_ICONINFORMATION));
}

bool CWin32UpdateDialog::ShowTaskDialog(const std::string& text, const std::string& caption,
                                        const std::string& details, bool failure) {
  // Task dialogs are in the version-6 common controls only, which the
  // program's own manifest leaves out (the classic look): a context of
  // their own, for this box alone.
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  ACTCTXW request{};
  request.cbSize = sizeof(request);
  request.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = program;
  request.hModule = GetModuleHandleW(nullptr);
  request.lpResourceName = MAKEINTRESOURCEW(IDR_TASK_DIALOG_MANIFEST);
  HANDLE context = CreateActCtxW(&request);
  ULONG_PTR cookie = 0;
  const bool active = context != INVALID_HANDLE_VALUE && ActivateActCtx(context, &cookie);
  HMODULE controls = LoadLibraryW(L"comctl32.dll");
  const auto show = controls ? reinterpret_cast<TaskDialogIndirectFunction>(
                                   reinterpret_cast<void*>(GetProcAddress(controls, "TaskDialogIndirect")))
                             : nullptr;
  bool shown = false;
  if (show) {
    const std::wstring wideText = WideFromUtf8(text);
    const std::wstring wideCaption = WideFromUtf8(caption);
    const std::wstring wideDetails = WideFromUtf8(details);
    OpenBox box{.window = nullptr, .task = true};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.hwndParent = m_Window;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = wideCaption.c_str();
    config.pszMainIcon = failure ? TD_ERROR_ICON : TD_INFORMATION_ICON;
    config.pszContent = wideText.c_str();
    config.pszExpandedInformation = wideDetails.c_str();
    config.pfCallback = [](HWND window, UINT notification, WPARAM, LPARAM, LONG_PTR data) -> HRESULT {
      if (notification == TDN_CREATED) reinterpret_cast<OpenBox*>(data)->window = window;
      return S_OK;
    };
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(&box);
    shown = ShowOwnedBox(box, [&] {
              int button = 0;
              return SUCCEEDED(show(&config, &button, nullptr, nullptr)) ? button : -1;
            }) != -1;
  }
  if (controls) FreeLibrary(controls);
  if (active) DeactivateActCtx(0, cookie);
  if (context != INVALID_HANDLE_VALUE) ReleaseActCtx(context);
  return shown;
}

bool CWin32UpdateDialog::AskYesNo(const std::string& text, const std::string& caption) {
  // A box closed because the window goes away answers IDOK, which is no "Yes".
  return ShowBox(text, caption, MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION) == IDYES;
}

int CWin32UpdateDialog::ShowBox(const std::string& text, const std::string& caption, UINT style) {
  OpenBox box;
  return ShowOwnedBox(box, [&] {
    return MessageBoxW(m_Window, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(), style);
  });
}

int CWin32UpdateDialog::ShowOwnedBox(OpenBox& box, const std::function<int()>& show) {
  // The run's end may have come with the box (its status line first).
  CloseQuestionIfRunEnded();
  ++m_OpenBoxes;
  // The box's window is caught as the system makes it, so that
  // CloseMessageBox closes this box and nothing else the dialog owns.
  m_Boxes.push_back(&box);
  const int answer = CatchingBoxWindow(m_Window, &box.window, show);
  m_Boxes.erase(std::find(m_Boxes.begin(), m_Boxes.end(), &box));
  --m_OpenBoxes;
  if (m_EndRequested && m_OpenBoxes == 0) PostMessageW(m_Window, WM_COMMAND, IDCANCEL, 0);
  return answer;
}

void CWin32UpdateDialog::SetStatusText(const std::string& text) {
  SetDlgItemTextW(m_Window, IDC_STATUS, WideFromUtf8(text).c_str());
  NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, Control(IDC_STATUS), OBJID_CLIENT, CHILDID_SELF);
  CloseQuestionIfRunEnded();
}

void CWin32UpdateDialog::MakeWhyLink() {
  HWND status = Control(IDC_STATUS);
  GetWindowRect(status, &m_StatusPlace);
  MapWindowPoints(nullptr, m_Window, reinterpret_cast<POINT*>(&m_StatusPlace), 2);
  const std::wstring text = WideFromUtf8(Tr("Why?"));
  const auto font = reinterpret_cast<HFONT>(SendMessageW(m_Window, WM_GETFONT, 0, 0));
  SIZE extent{};
  if (HDC dc = GetDC(m_Window)) {
    const HGDIOBJ before = SelectObject(dc, font);
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, before);
    ReleaseDC(m_Window, dc);
  }
  // A push button, so that the keyboard reaches it, as wide as its word and
  // a little taller than the line it ends.
  RECT margin{0, 0, 4, 2};
  MapDialogRect(m_Window, &margin);
  const int width = extent.cx + 2 * margin.right;
  const int height = m_StatusPlace.bottom - m_StatusPlace.top + 2 * margin.bottom;
  m_WhyLink = CreateWindowExW(0, L"BUTTON", text.c_str(), WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON,
                              m_StatusPlace.right - width, m_StatusPlace.top - margin.bottom, width, height, m_Window,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_WHY_LINK)), GetModuleHandleW(nullptr),
                              nullptr);
  SendMessageW(m_WhyLink, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // After the status line in the tab order, as it reads.
  SetWindowPos(m_WhyLink, status, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void CWin32UpdateDialog::ShowWhyLink(bool shown) {
  // The style bit: the dialog itself may not be shown yet.
  if (!m_WhyLink || ((GetWindowLongW(m_WhyLink, GWL_STYLE) & WS_VISIBLE) != 0) == shown) return;
  RECT place = m_StatusPlace;
  if (shown) {
    RECT gap{0, 0, 4, 0};
    MapDialogRect(m_Window, &gap);
    RECT link;
    GetWindowRect(m_WhyLink, &link);
    MapWindowPoints(nullptr, m_Window, reinterpret_cast<POINT*>(&link), 2);
    place.right = link.left - gap.right;
  }
  MoveWindow(Control(IDC_STATUS), place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
  ShowWindow(m_WhyLink, shown ? SW_SHOWNA : SW_HIDE);
}

void CWin32UpdateDialog::ShowWhy() {
  const std::vector<DoctorFinding> findings = m_Dlg->BlockingFindings();
  const std::string text = BlockingFindingsText(findings);
  const std::string details = FindingsAsFound(findings);
  ShowDetailsBox(text, LoadUiText(kTextTitle), details, false);
}

void CWin32UpdateDialog::CloseMessageBox() {
  if (m_Boxes.empty() || !m_Boxes.back()->window) return;
  // As OK closes it: the call that waits on the box gets IDOK.
  if (m_Boxes.back()->task)
    SendMessageW(m_Boxes.back()->window, TDM_CLICK_BUTTON, IDOK, 0);
  else
    EndDialog(m_Boxes.back()->window, IDOK);
}

void CWin32UpdateDialog::ShowWaitCursor(bool shown) {
  if (shown) {
    if (m_WaitDepth++ == 0) m_CursorBeforeWait = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    return;
  }
  if (m_WaitDepth == 0) return;  // a false without its true changes nothing
  if (--m_WaitDepth == 0) SetCursor(m_CursorBeforeWait);
}

}  // namespace zarvo
