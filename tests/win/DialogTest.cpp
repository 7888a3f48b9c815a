// The Windows dialog from template 102, run as the program runs it and driven
// through its own controls, on the simulated bus and the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <utility>

#include "app/UpdateDlg.h"
#include "hid/win32/HidClass.h"
#include "protocol/Protocol.h"
#include "support/BoundedWait.h"
#include "support/FedDoctorFacts.h"
#include "support/ImageFiles.h"
#include "tests/win/DialogRig.h"
#include "ui/DialogTemplate.h"
#include "ui/DoctorTexts.h"
#include "ui/FailureTexts.h"
#include "ui/QuestionTexts.h"
#include "ui/ResourceIds.h"
#include "ui/Texts.h"
#include "ui/win32/StringTableTexts.h"
#include "update/RunTexts.h"
#include "wire/Crc.h"

namespace zarvo::test {
namespace {

constexpr std::uint32_t kWriteBase = 0x08014000;
constexpr int kTextFailure = 7;  // "Firmware update failure", first in every failure box

class CFixedChooser final : public IFileChooser {
 public:
  explicit CFixedChooser(std::string path) : m_Path(std::move(path)) {}
  std::string ChooseFile(const std::string& filter, const std::string&) override {
    filters.push_back(filter);
    return m_Path;
  }
  std::vector<std::string> filters;  // on the dialog's thread, read after the click returned

 private:
  std::string m_Path;
};

// An image of payloadSize bytes for product code pid, which "Open" picks.
struct ChosenImage {
  ChosenImage(std::uint32_t pid, std::size_t payloadSize)
      : payload(MakePayload(payloadSize)),
        image(LoaderHeader(pid, static_cast<std::uint32_t>(payloadSize), 205), payload),
        chooser(image.Path()) {}
  const std::vector<std::uint8_t> payload;
  const CTempImage image;
  CFixedChooser chooser;
};

// Holds the worker as the phase begins, until the test opens the gate or the
// gate goes.
class CPhaseGate {
 public:
  CPhaseGate(CRunListener& listener, RunState phase) {
    listener.atPhase = [state = m_State, phase](RunState begun) {
      if (begun != phase) return;
      std::unique_lock lock(state->mutex);
      state->holding = true;
      // The gate opens at the latest when it goes; a test stuck before that
      // fails here rather than at ctest's time-out.
      if (!test::WaitBounded(lock, state->changed, [&] { return state->open; }))
        ADD_FAILURE() << "the phase gate was never opened";
    };
  }
  ~CPhaseGate() { Open(); }
  CPhaseGate(const CPhaseGate&) = delete;
  CPhaseGate& operator=(const CPhaseGate&) = delete;
  bool Holding() const {
    std::lock_guard lock(m_State->mutex);
    return m_State->holding && !m_State->open;
  }
  void Open() const {
    {
      std::lock_guard lock(m_State->mutex);
      m_State->open = true;
    }
    m_State->changed.notify_all();
  }

 private:
  // Shared with the listener, which may outlive the gate.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool open = false;
  };
  std::shared_ptr<State> m_State = std::make_shared<State>();
};

// Stands in for the taskbar button, which Wine does not make: what the
// dialog's thread showed on it.
class CRecordingTaskbar final : public ITaskbarButton {
 public:
  void SetState(TBPFLAG state) override {
    std::lock_guard lock(m_Mutex);
    m_States.push_back(state);
  }
  void SetValue(ULONGLONG done, ULONGLONG total) override {
    std::lock_guard lock(m_Mutex);
    m_Values.push_back(done * 1000 / total);
  }
  std::vector<TBPFLAG> States() const {
    std::lock_guard lock(m_Mutex);
    return m_States;
  }
  std::vector<ULONGLONG> Values() const {
    std::lock_guard lock(m_Mutex);
    return m_Values;
  }

 private:
  mutable std::mutex m_Mutex;
  std::vector<TBPFLAG> m_States;
  std::vector<ULONGLONG> m_Values;  // per mille
};

// The status line while the controller restarts, with any time left.
bool ShowsRestart(const std::string& status) {
  for (unsigned seconds = 0; seconds <= kConfirmDeadline / 1000; ++seconds)
    if (status == RunStatusText(RunState::Restarting, 0, seconds)) return true;
  return false;
}

// A box that its dialog has ended: hidden at once, destroyed once the loops
// opened inside its own have returned.
bool Closed(HWND box) { return !IsWindow(box) || !Shown(box); }

std::string ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return Utf8FromWide(name);
}

class WinDialog : public ::testing::Test {
 protected:
  void SetUp() override { UseStringTableTexts(); }
  void TearDown() override { SetUiTextSource({}); }
};

TEST_F(WinDialog, TemplateAndStartWithoutController) {
  CWinDialogRig rig;
  HWND dialog = rig.Start(nullptr);
  ASSERT_NE(dialog, nullptr);

  // The window class and the style bits that must be set for each kind of
  // control of the template. The bar takes over the drawing of its frame,
  // style bits included.
  struct KindLook {
    const char* className;
    LONG styles;
  };
  const auto lookOf = [](ControlKind kind) -> KindLook {
    switch (kind) {
      case ControlKind::ProgressBar: return {"msctls_progress32", 0};
      case ControlKind::PushButton: return {"Button", WS_TABSTOP};
      case ControlKind::StaticCentred: return {"Static", SS_CENTER | WS_GROUP};
      case ControlKind::StaticLeft: return {"Static", WS_GROUP};
      case ControlKind::Edit: return {"Edit", WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL};
    }
    return {"", 0};
  };
  // The template's order, but each edit's label just before it: a screen
  // reader names an edit by the static before it.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < kDialogControls.size(); ++i) {
    bool movedEarlier = false;  // the label of an edit before it
    for (std::size_t j = 0; j < i; ++j) movedEarlier |= LabelOf(j) == i;
    if (movedEarlier) continue;
    if (const auto label = LabelOf(i); label && *label > i) order.push_back(*label);
    order.push_back(i);
  }
  const std::vector<HWND> children = ChildrenOf(dialog);
  ASSERT_EQ(children.size(), kDialogControls.size());
  ASSERT_EQ(order.size(), kDialogControls.size());
  for (std::size_t at = 0; at < children.size(); ++at) {
    const std::size_t i = order[at];
    if (const auto label = LabelOf(i)) {
      EXPECT_EQ(order[at - 1], *label);
    }
    const ControlTemplate& e = kDialogControls[i];
    const KindLook look = lookOf(e.kind);
    SCOPED_TRACE(std::string(e.text));
    HWND child = children[at];
    EXPECT_EQ(GetDlgCtrlID(child), e.id);
    EXPECT_EQ(ClassOf(child), look.className);
    EXPECT_EQ(TextOf(child), e.text);
    // The dialog manager draws an edit's border as a sunken client edge.
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    EXPECT_EQ(style & (look.styles & ~WS_BORDER), look.styles & ~WS_BORDER);
    const bool border = (style & WS_BORDER) || (GetWindowLongW(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    EXPECT_TRUE(border || !(look.styles & WS_BORDER));
    // Position and size convert from dialog units each on its own.
    RECT expected{e.rect.x, e.rect.y, e.rect.width, e.rect.height};
    MapDialogRect(dialog, &expected);
    RECT actual;
    GetWindowRect(child, &actual);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right - actual.left, expected.right);
    EXPECT_EQ(actual.bottom - actual.top, expected.bottom);
  }
  const LONG style = GetWindowLongW(dialog, GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_POPUP), WS_CAPTION | WS_SYSMENU | WS_POPUP);
  EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
  EXPECT_TRUE(GetWindowLongW(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW);
  RECT client;
  GetClientRect(dialog, &client);
  RECT size{0, 0, kDialogWidthUnits, kDialogHeightUnits};
  MapDialogRect(dialog, &size);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);
  const LRESULT bigIcon = SendMessageW(dialog, WM_GETICON, ICON_BIG, 0);
  EXPECT_TRUE(bigIcon);
  EXPECT_TRUE(SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0));
  // Dragging the minimised window shows the same icon.
  EXPECT_EQ(SendMessageW(dialog, WM_QUERYDRAGICON, 0, 0), bigIcon);

  // No controller: the title, empty edits, the bar at 0 of 0..100, the label
  // hidden, "Update" disabled and "Open" enabled.
  EXPECT_EQ(TextOf(dialog), "Zarvo v1.02");
  EXPECT_FALSE(IsWindowEnabled(rig.Control(IDC_UPDATE)));
  EXPECT_TRUE(IsWindowEnabled(rig.Control(IDC_OPEN)));
  EXPECT_FALSE(Shown(children[2]));
  EXPECT_EQ(rig.Progress(), 0);
  EXPECT_EQ(SendMessageW(rig.Control(IDC_PROGRESS), PBM_GETRANGE, FALSE, 0), 100);
  for (int edit : {IDC_FILE_NAME, IDC_CRC, IDC_IMAGE_VERSION, IDC_DEVICE_VERSION})
    EXPECT_EQ(TextOf(rig.Control(edit)), "");
  EXPECT_TRUE(rig.End());
}

// "Why?" at the end of the status line while no controller can be updated,
// with the doctor's facts as Windows gives them (no udev rules): it opens a
// box of the blocking findings, each with its fix, the doctor's own words in
// its details, and goes when a controller comes. Without the facts (as under
// --simulate) there is none.
TEST_F(WinDialog, WhyListsBlockingFindings) {
  {
    CWinDialogRig rig;
    rig.Start(nullptr);
    EXPECT_EQ(rig.Control(IDC_WHY_LINK), nullptr);
  }
  CFedFacts facts;
  facts.folders.clear();
  facts.interfaces.clear();
  CWinDialogRig rig;
  rig.doctorFacts = &facts;
  rig.Start(nullptr);
  HWND why = rig.Control(IDC_WHY_LINK);
  ASSERT_NE(why, nullptr);
  EXPECT_TRUE(Shown(why));
  EXPECT_EQ(TextOf(why), "Why?");
  EXPECT_TRUE(GetWindowLongW(why, GWL_STYLE) & WS_TABSTOP);
  const auto placeOf = [&](HWND control) {
    RECT place;
    GetWindowRect(control, &place);
    MapWindowPoints(nullptr, rig.Dialog(), reinterpret_cast<POINT*>(&place), 2);
    return place;
  };
  EXPECT_LT(placeOf(rig.Control(IDC_STATUS)).right, placeOf(why).left);

  std::vector<DoctorFinding> blocking;
  for (const DoctorFinding& finding : CheckSystem(facts).findings)
    if (finding.blocks) blocking.push_back(finding);
  ASSERT_FALSE(blocking.empty());
  rig.ClickLater(IDC_WHY_LINK);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = rig.Box()) != nullptr; }));
  HICON icon = nullptr;
  std::string details;
  for (HWND child : ChildrenOf(box)) {
    if (ClassOf(child) != "Static") continue;
    if (!Shown(child) && !TextOf(child).empty()) details = TextOf(child);
    if (Shown(child) && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
      icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
  }
  const ShownBox shown = rig.AnswerBox(box);
  EXPECT_EQ(shown.caption, "Zarvo v1.02");
  EXPECT_EQ(shown.text, BlockingFindingsText(blocking));
  EXPECT_NE(shown.text.find("The system sees no controller."), std::string::npos) << shown.text;
  EXPECT_EQ(details, FindingsAsFound(blocking));
  EXPECT_EQ(icon, LoadIconW(nullptr, IDI_INFORMATION));
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); }));

  rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
  EXPECT_TRUE(WaitFor([&] { return !Shown(why); }));
  // The whole line again, up to where "Why?" ended.
  EXPECT_EQ(placeOf(rig.Control(IDC_STATUS)).right, placeOf(why).right);
  EXPECT_TRUE(rig.End());
}

// On the machine's own HID interfaces the notifications come to the dialog's
// window: a removal that leaves no known controller takes "Update" away.
TEST_F(WinDialog, DeviceChangeReachesTheDialogOnTheSystemBackend) {
  CWinDialogRig rig;
  CWin32HidBackend system;
  HWND dialog = rig.Start(nullptr, &system);
  ASSERT_NE(dialog, nullptr);
  DEV_BROADCAST_DEVICEINTERFACE_W hid{};
  hid.dbcc_size = sizeof(hid);
  hid.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HidD_GetHidGuid(&hid.dbcc_classguid);
  const auto data = reinterpret_cast<LPARAM>(&hid);
  EnableWindow(rig.Control(IDC_UPDATE), TRUE);
  EXPECT_EQ(SendMessageW(dialog, WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, data), TRUE);
  EXPECT_EQ(SendMessageW(dialog, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, data), TRUE);
  // Handled once the system has its answer.
  EXPECT_TRUE(WaitFor([&] { return !IsWindowEnabled(rig.Control(IDC_UPDATE)); }));
  EXPECT_EQ(TextOf(dialog), "Zarvo v1.02");
  EXPECT_TRUE(rig.End());
}

// "Open", then "Update" through to the success message, all by clicks: the
// status line and the taskbar button follow the run, the success box comes
// once the controller has restarted and reported the new version.
TEST_F(WinDialog, WholeUpdateThroughTheControls) {
  CWinDialogRig rig;
  CRecordingTaskbar taskbar;
  rig.taskbar = &taskbar;
  rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
  ChosenImage chosen(0x4102, 46 * 40 + 7);
  const auto& [payload, image, chooser] = chosen;
  const CPhaseGate gate(rig.listener, RunState::Writing);
  rig.Start(&chosen.chooser);
  EXPECT_EQ(rig.Status(), "");
  EXPECT_EQ(taskbar.States(), std::vector<TBPFLAG>{TBPF_NOPROGRESS});
  EXPECT_EQ(TextOf(rig.Control(IDC_DEVICE_VERSION)), "v1.00");
  ASSERT_TRUE(IsWindowEnabled(rig.Control(IDC_UPDATE)));

  rig.Click(IDC_OPEN);
  ASSERT_EQ(chooser.filters.size(), 1u);
  EXPECT_EQ(chooser.filters[0], LoadUiText(kTextFileType) + "(*.dat)|*.dat||");
  EXPECT_EQ(TextOf(rig.Control(IDC_FILE_NAME)), image.Path());
  EXPECT_EQ(TextOf(rig.Control(IDC_IMAGE_VERSION)), "v2.05");
  std::ifstream file(image.Path(), std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  char crc[16];
  std::snprintf(crc, sizeof crc, "%X", static_cast<unsigned>(ComputeCrc32(bytes)));
  EXPECT_EQ(TextOf(rig.Control(IDC_CRC)), crc);

  rig.Click(IDC_UPDATE);
  ASSERT_TRUE(WaitFor([&] { return gate.Holding(); }));
  EXPECT_EQ(rig.Status(), RunStatusText(RunState::Writing, 0, 0));
  gate.Open();
  // Written and finished: the controller restarts, and the line counts down.
  ASSERT_TRUE(WaitFor([&] { return rig.listener.Reached(RunState::Restarting); }));
  EXPECT_TRUE(WaitFor([&] { return ShowsRestart(rig.Status()); })) << rig.Status();
  EXPECT_EQ(rig.Box(), nullptr);
  EXPECT_EQ(rig.Memory(kWriteBase, payload.size()), payload);
  EXPECT_EQ(taskbar.Values().back(), 1000u);

  rig.bus.RunFor(2000);  // back in application mode, with the new version
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = rig.Box()) != nullptr; }));
  RunResult confirmed;
  confirmed.versionAfter = "v2.05";
  EXPECT_EQ(rig.Status(), EndStatusText(confirmed));
  EXPECT_EQ(TextOf(rig.Control(IDC_DEVICE_VERSION)), "v2.05");
  EXPECT_FALSE(Shown(GetDlgItem(rig.Dialog(), -1)));
  const ShownBox shown = rig.AnswerBox(box);
  EXPECT_EQ(shown.caption, "Zarvo v1.02");
  EXPECT_EQ(shown.text, FrameSuccessText(LoadUiText(kTextChunkedSuccess)));
  ASSERT_TRUE(WaitFor([&] { return !rig.listener.Ends().empty(); }));
  EXPECT_EQ(rig.listener.Ends(), std::vector<RunEnd>{RunEnd::Success});
  EXPECT_TRUE(Shown(GetDlgItem(rig.Dialog(), -1)));
  EXPECT_TRUE(IsWindowEnabled(rig.Control(IDC_OPEN)));
  EXPECT_TRUE(IsWindowEnabled(rig.Control(IDC_UPDATE)));
  // Busy through the checks and the erase, the share while writing, busy
  // again through the restart, empty at the end.
  EXPECT_TRUE(WaitFor([&] { return taskbar.States().back() == TBPF_NOPROGRESS; }));
  EXPECT_EQ(taskbar.States(), (std::vector<TBPFLAG>{TBPF_NOPROGRESS, TBPF_INDETERMINATE, TBPF_NORMAL,
                                                     TBPF_INDETERMINATE, TBPF_NOPROGRESS}));
  const std::vector<ULONGLONG> values = taskbar.Values();
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_GT(values.size(), 3u);
  EXPECT_TRUE(rig.End());
}

// KindE: "Update" asks the controller into its loader; it leaves and comes
// back as KindG, and the dialog carries on by itself.
TEST_F(WinDialog, SwitchIntoTheLoaderAndCarryOn) {
  CWinDialogRig rig;
  rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::E));
  ChosenImage chosen(0x4104, 46 * 12 + 5);
  rig.Start(&chosen.chooser);
  rig.Click(IDC_OPEN);
  rig.Click(IDC_UPDATE);
  // Once the request is out, the controller leaves and comes back in its loader.
  ASSERT_TRUE(WaitFor([&] { return rig.listener.Reached(RunState::Waiting); }));
  rig.bus.RunFor(5000);

  ASSERT_TRUE(WaitFor([&] { return rig.listener.Reached(RunState::Restarting); }));
  rig.bus.RunFor(2000);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = rig.Box()) != nullptr; }));
  EXPECT_EQ(rig.AnswerBox(box).text, FrameSuccessText(LoadUiText(kTextChunkedSuccess)));
  ASSERT_TRUE(WaitFor([&] { return !rig.listener.Ends().empty(); }));
  EXPECT_EQ(rig.listener.Ends().back(), RunEnd::Success);
  EXPECT_EQ(rig.Memory(kWriteBase, chosen.payload.size()), chosen.payload);
  EXPECT_TRUE(rig.End());
}

// KindB: its user enters the loader by hand. The instructions close by
// themselves once the loader has come, and the run carries on there.
TEST_F(WinDialog, InstructionsCloseWhenTheLoaderComes) {
  CWinDialogRig rig;
  rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::B));
  ChosenImage chosen(0x4102, 46 * 6 + 3);
  rig.Start(&chosen.chooser);
  rig.Click(IDC_OPEN);
  // The instructions are shown from the click itself.
  rig.ClickLater(IDC_UPDATE);
  HWND instructions = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (instructions = rig.Box()) != nullptr; }));
  EXPECT_EQ(CWinDialogRig::ReadBox(instructions).text, LoadUiText(kTextEnterLoaderByHand));

  rig.bus.ScheduleHandEntry(0, 0);
  rig.bus.RunFor(5000);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(instructions); }));
  ASSERT_TRUE(WaitFor([&] { return rig.listener.Reached(RunState::Restarting); }));
  rig.bus.RunFor(2000);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = rig.Box()) != nullptr; }));
  EXPECT_EQ(rig.AnswerBox(box).text, FrameSuccessText(LoadUiText(kTextChunkedSuccess)));
  ASSERT_TRUE(WaitFor([&] { return !rig.listener.Ends().empty(); }));
  EXPECT_EQ(rig.listener.Ends(), std::vector<RunEnd>{RunEnd::Success});
  EXPECT_EQ(rig.Memory(kWriteBase, chosen.payload.size()), chosen.payload);
  EXPECT_TRUE(rig.End());
}

// A run that the controller refuses ends with an error box owned by the
// dialog, with OK and a "Details" part that opens on the chain of steps;
// the taskbar button is red while it is up; the dialog's CloseMessageBox
// closes it as OK does. Then "Open" and "Update" come back.
TEST_F(WinDialog, FailedRunEndsWithTheFailureBox) {
  CWinDialogRig rig;
  CRecordingTaskbar taskbar;
  rig.taskbar = &taskbar;
  SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::C);
  config.faults.push_back({.kind = SimFaultKind::ErrorStatus, .command = cmd::kWriteImage, .count = 0});
  rig.bus.AddController(config);
  ChosenImage chosen(0x4102, 46 * 5);
  rig.Start(&chosen.chooser);
  rig.Click(IDC_OPEN);
  rig.Click(IDC_UPDATE);
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = rig.Box()) != nullptr; }));
  EXPECT_EQ(GetWindow(box, GW_OWNER), rig.Dialog());
  std::vector<HWND> buttons;
  std::vector<HWND> hiddenTexts;
  HICON icon = nullptr;
  for (HWND child : ChildrenOf(box)) {
    if (ClassOf(child) == "Static" && !Shown(child) && !TextOf(child).empty()) hiddenTexts.push_back(child);
    if (!Shown(child)) continue;
    if (ClassOf(child) == "Button") buttons.push_back(child);
    if (ClassOf(child) == "Static" && (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
      icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
  }
  // OK and the button that opens the details, which are hidden until then.
  ASSERT_EQ(buttons.size(), 2u);
  const auto ok = std::find_if(buttons.begin(), buttons.end(), [](HWND b) { return GetDlgCtrlID(b) == IDOK; });
  ASSERT_NE(ok, buttons.end());
  HWND details = buttons[ok == buttons.begin() ? 1 : 0];
  EXPECT_EQ(icon, LoadIconW(nullptr, IDI_ERROR));
  ASSERT_EQ(hiddenTexts.size(), 1u);
  const ShownBox shown = CWinDialogRig::ReadBox(box);
  SendMessageW(details, BM_CLICK, 0, 0);
  EXPECT_TRUE(Shown(hiddenTexts[0]));
  const std::string detailsText = TextOf(hiddenTexts[0]);
  // While it is up the buttons stay off and the taskbar button is red.
  EXPECT_FALSE(IsWindowEnabled(rig.Control(IDC_OPEN)));
  EXPECT_EQ(taskbar.States().back(), TBPF_ERROR);

  rig.Ops().CloseMessageBox();
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(box); }));
  EXPECT_EQ(shown.caption, "Zarvo v1.02");
  EXPECT_EQ(shown.text.rfind(LoadUiText(kTextFailure), 0), 0u) << shown.text;
  EXPECT_EQ(shown.text, FailureMessage(FailureReason::ControllerRefused, true));
  ASSERT_TRUE(WaitFor([&] { return !rig.listener.Ends().empty(); }));
  EXPECT_EQ(rig.listener.Ends(), std::vector<RunEnd>{RunEnd::ControllerRefused});
  const RunResult failed = rig.listener.Results().back();
  EXPECT_EQ(detailsText, FailureDetails(failed));
  EXPECT_NE(detailsText.find("0x00EE"), std::string::npos) << detailsText;
  EXPECT_EQ(rig.Status(), EndStatusText(failed));
  EXPECT_TRUE(WaitFor(
      [&] { return IsWindowEnabled(rig.Control(IDC_OPEN)) && IsWindowEnabled(rig.Control(IDC_UPDATE)); }));
  EXPECT_EQ(rig.Box(), nullptr);
  EXPECT_TRUE(WaitFor([&] { return taskbar.States().back() == TBPF_NOPROGRESS; }));
  EXPECT_EQ(taskbar.States(), (std::vector<TBPFLAG>{TBPF_NOPROGRESS, TBPF_INDETERMINATE, TBPF_NORMAL, TBPF_ERROR,
                                                     TBPF_NOPROGRESS}));
  EXPECT_TRUE(rig.End());
}

// The wait cursor while a request waits for its answer: nested waits keep it
// until the last ends, the mouse moving over the window does not take it
// away, and the cursor from before comes back.
TEST_F(WinDialog, WaitCursor) {
  CWinDialogRig rig;
  HWND dialog = rig.Start(nullptr);
  ASSERT_NE(dialog, nullptr);
  // This thread shares the dialog's input state, and with it the cursor.
  ASSERT_TRUE(AttachThreadInput(GetCurrentThreadId(), rig.Thread(), TRUE));
  const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  SetCursor(arrow);
  const auto mouseMoves = [&] {
    SendMessageW(dialog, WM_SETCURSOR, reinterpret_cast<WPARAM>(dialog), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  };

  rig.Ops().ShowWaitCursor(true);
  EXPECT_EQ(GetCursor(), wait);
  rig.Ops().ShowWaitCursor(true);
  rig.Ops().ShowWaitCursor(false);
  EXPECT_EQ(GetCursor(), wait);
  SetCursor(arrow);  // as the system sets the class cursor
  mouseMoves();
  EXPECT_EQ(GetCursor(), wait);
  rig.Ops().ShowWaitCursor(false);
  EXPECT_EQ(GetCursor(), arrow);
  SetCursor(nullptr);
  mouseMoves();
  EXPECT_EQ(GetCursor(), arrow);  // the dialog's own again

  AttachThreadInput(GetCurrentThreadId(), rig.Thread(), FALSE);
  EXPECT_TRUE(rig.End());
}

// Ending the dialog while the worker waits on its failure box: the box
// closes, the worker ends, the dialog ends.
TEST_F(WinDialog, EndsWhileTheWorkerWaitsOnItsBox) {
  CWinDialogRig rig;
  SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::C);
  config.faults.push_back({.kind = SimFaultKind::ErrorStatus, .command = cmd::kWriteImage, .count = 0});
  rig.bus.AddController(config);
  ChosenImage chosen(0x4102, 46 * 3);
  rig.Start(&chosen.chooser);
  rig.Click(IDC_OPEN);
  rig.Click(IDC_UPDATE);
  ASSERT_TRUE(WaitFor([&] { return rig.Box() != nullptr; }));
  EXPECT_TRUE(rig.End());
}

// An image for another code than the controller's loader usually reports:
// asked before the switch, "No" the default; "No" sends nothing and shows no
// failure box, "Yes" goes on to the switch.
TEST_F(WinDialog, AsksBeforeTheSwitchWhenOnlyTheUsualLoaderCodeDisagrees) {
  for (const int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDNO ? "No" : "Yes");
    CWinDialogRig rig;
    rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::F));
    ChosenImage chosen(0x4102, 46 * 3);
    rig.Start(&chosen.chooser);
    rig.Click(IDC_OPEN);
    rig.ClickLater(IDC_UPDATE);
    HWND question = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (question = rig.Question()) != nullptr; }));
    EXPECT_EQ(GetWindow(question, GW_OWNER), rig.Dialog());
    const ShownBox shown = CWinDialogRig::ReadBox(question);
    EXPECT_EQ(shown.text, UsualCodeQuestion(0x4102, 0x4105));
    EXPECT_EQ(GetWindowLongW(GetDlgItem(question, IDNO), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    SendMessageW(GetDlgItem(question, answer), BM_CLICK, 0, 0);
    const auto switches = [&] {
      std::size_t count = 0;
      rig.bus.WithController(0, [&](CSimController& controller) { count = controller.CountReceived(0x51); });
      return count;
    };
    if (answer == IDNO) {
      ASSERT_TRUE(WaitFor([&] { return !rig.listener.Ends().empty(); }));
      EXPECT_EQ(rig.listener.Ends(), std::vector<RunEnd>{RunEnd::ImageRefused});
      EXPECT_EQ(rig.Box(), nullptr);
      EXPECT_EQ(switches(), 0u);
    } else {
      // The request has gone to the bus (the simulated controller takes it
      // as its clock moves on, which nothing here waits for).
      EXPECT_TRUE(WaitFor([&] { return rig.listener.Reached(RunState::Waiting); }));
    }
    EXPECT_TRUE(rig.End());
  }
}

// Closed while a run writes, the dialog asks first, in a box of its own with
// No as the default. "No" keeps the dialog and the run, which goes on to its
// success; "Yes" stops the run before anything finishes the controller, and
// the dialog ends.
TEST_F(WinDialog, ClosingWhileARunWritesAsksFirst) {
  for (const int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer == IDNO ? "No" : "Yes");
    CWinDialogRig rig;
    rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
    const auto finishState = [&] {
      std::pair<std::size_t, std::uint32_t> state;
      rig.bus.WithController(0, [&](CSimController& controller) {
        state = {controller.CountReceived(cmd::kFinish), controller.VersionWord()};
      });
      return state;
    };
    const auto before = finishState();
    ChosenImage chosen(0x4102, 46 * 40);
    const CPhaseGate gate(rig.listener, RunState::Writing);
    rig.Start(&chosen.chooser);
    rig.Click(IDC_OPEN);
    rig.Click(IDC_UPDATE);
    ASSERT_TRUE(WaitFor([&] { return gate.Holding(); }));

    // The close box and Alt+F4 come as WM_CLOSE.
    HWND dialog = rig.Dialog();
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    HWND question = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (question = rig.Question()) != nullptr; }));
    EXPECT_EQ(GetWindow(question, GW_OWNER), dialog);
    const ShownBox shown = CWinDialogRig::ReadBox(question);
    EXPECT_EQ(shown.caption, LoadUiText(kTextTitle));
    EXPECT_FALSE(shown.text.empty());
    EXPECT_EQ(shown.text, LoadStopQuestion());  // our own question, not the table's text 2
    std::vector<int> buttons;
    for (HWND child : ChildrenOf(question))
      if (Shown(child) && ClassOf(child) == "Button") buttons.push_back(GetDlgCtrlID(child));
    std::sort(buttons.begin(), buttons.end());
    EXPECT_EQ(buttons, (std::vector<int>{IDYES, IDNO}));
    const auto isDefault = [&](int id) {
      return (GetWindowLongW(GetDlgItem(question, id), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
    };
    EXPECT_TRUE(isDefault(IDNO));
    EXPECT_FALSE(isDefault(IDYES));

    SendMessageW(GetDlgItem(question, answer), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(question); }));
    // Returns once the dialog has done with the answer (or is waiting for
    // the worker, hidden).
    SendMessageW(dialog, WM_NULL, 0, 0);
    EXPECT_TRUE(rig.listener.Ends().empty());
    if (answer == IDNO) {
      EXPECT_EQ(rig.Dialog(), dialog);
      gate.Open();
      ASSERT_TRUE(WaitFor([&] { return rig.listener.Reached(RunState::Restarting); }));
      rig.bus.RunFor(2000);
      HWND box = nullptr;
      ASSERT_TRUE(WaitFor([&] { return (box = rig.Box()) != nullptr; }));
      EXPECT_EQ(rig.AnswerBox(box).text, FrameSuccessText(LoadUiText(kTextChunkedSuccess)));
      ASSERT_TRUE(WaitFor([&] { return !rig.listener.Ends().empty(); }));
      EXPECT_EQ(rig.listener.Ends(), std::vector<RunEnd>{RunEnd::Success});
      EXPECT_EQ(rig.Memory(kWriteBase, chosen.payload.size()), chosen.payload);
      EXPECT_EQ(finishState().first, before.first + 1);
      EXPECT_TRUE(rig.End());
    } else {
      // The run stops at its next step; then the dialog tells what the
      // controller holds, and ends once that has been read.
      EXPECT_EQ(rig.Dialog(), dialog);
      gate.Open();
      HWND held = nullptr;
      ASSERT_TRUE(WaitFor([&] { return (held = rig.Box()) != nullptr; }));
      ASSERT_EQ(rig.listener.Ends(), std::vector<RunEnd>{RunEnd::Stopped});
      const RunResult stopped = rig.listener.Results().back();
      EXPECT_EQ(stopped.holds, ControllerHolds::LoaderErased);
      EXPECT_EQ(rig.Status(), EndStatusText(stopped));
      EXPECT_EQ(rig.AnswerBox(held).text, HoldsText(stopped.holds));
      EXPECT_TRUE(WaitFor([&] { return rig.Dialog() == nullptr; }));
      EXPECT_TRUE(rig.End());
      EXPECT_EQ(finishState(), before);
    }
  }
}

// The stop question loses its reason once the run has ended while it is
// open: it closes by itself, the end is shown and the dialog stays; a close
// from then on asks nothing.
TEST_F(WinDialog, StopQuestionClosesWhenTheRunEnds) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed" : "confirmed");
    CWinDialogRig rig;
    SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::C);
    if (fails) config.faults.push_back({.kind = SimFaultKind::ErrorStatus, .command = cmd::kWriteImage, .count = 0});
    rig.bus.AddController(config);
    ChosenImage chosen(0x4102, 46 * 10);
    const CPhaseGate gate(rig.listener, RunState::Writing);
    rig.Start(&chosen.chooser);
    rig.Click(IDC_OPEN);
    rig.Click(IDC_UPDATE);
    ASSERT_TRUE(WaitFor([&] { return gate.Holding(); }));
    HWND dialog = rig.Dialog();
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    HWND question = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (question = rig.Question()) != nullptr; }));
    gate.Open();
    if (!fails) {
      // Until the controller has come back, the run still changes it.
      ASSERT_TRUE(WaitFor([&] { return rig.listener.Reached(RunState::Restarting); }));
      SendMessageW(dialog, WM_NULL, 0, 0);
      EXPECT_TRUE(IsWindow(question));
      rig.bus.RunFor(2000);
    }
    EXPECT_TRUE(WaitFor([&] { return Closed(question); }));
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = rig.Box()) != nullptr; }));
    EXPECT_EQ(rig.Question(), nullptr);
    const ShownBox shown = rig.AnswerBox(box);
    if (!fails) {
      EXPECT_EQ(shown.text, FrameSuccessText(LoadUiText(kTextChunkedSuccess)));
    }
    ASSERT_TRUE(WaitFor([&] { return !rig.listener.Ends().empty(); }));
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(question); }));
    EXPECT_EQ(rig.listener.Ends(),
              std::vector<RunEnd>{fails ? RunEnd::ControllerRefused : RunEnd::Success});
    EXPECT_EQ(rig.Status(), EndStatusText(rig.listener.Results().back()));
    EXPECT_EQ(rig.Dialog(), dialog);
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(WaitFor([&] { return rig.Question() != nullptr || rig.Dialog() == nullptr; }));
    EXPECT_EQ(rig.Question(), nullptr);
    EXPECT_TRUE(rig.End());
  }
}

// KindB's instructions lose their reason when the wait for the loader runs
// out: they close, and the failure box says what is known.
TEST_F(WinDialog, InstructionsCloseWhenTheRunFails) {
  CWinDialogRig rig;
  rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::B));
  ChosenImage chosen(0x4102, 46 * 6 + 3);
  rig.Start(&chosen.chooser);
  rig.Click(IDC_OPEN);
  rig.ClickLater(IDC_UPDATE);
  HWND instructions = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (instructions = rig.Box()) != nullptr; }));
  rig.bus.RunFor(kLoaderReturnDeadline + 1000);
  // Hidden at once; gone once the failure box, which opens inside their
  // loop on the same thread, has closed.
  EXPECT_TRUE(WaitFor([&] { return Closed(instructions); }));
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = rig.Box()) != nullptr && box != instructions; }));
  rig.AnswerBox(box);
  ASSERT_TRUE(WaitFor([&] { return !rig.listener.Ends().empty(); }));
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(instructions); }));
  EXPECT_EQ(rig.listener.Ends(), std::vector<RunEnd>{RunEnd::NotReturned});
  EXPECT_EQ(rig.Status(), EndStatusText(rig.listener.Results().back()));
  EXPECT_TRUE(rig.End());
}

}  // namespace
}  // namespace zarvo::test
