// Arrival and removal while the dialog waits for a controller or runs a worker.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/RunLoop.h"
#include "support/BoundedWait.h"
#include "support/BusBackend.h"
#include "support/DialogRig.h"
#include "support/ImageFiles.h"
#include "ui/Texts.h"

namespace zarvo {
namespace {

using test::CDialogRig;
using test::LoaderHeader;
using test::MakePayload;
using test::CTempImage;

// Holds a worker at its first step of progress, or in its first message box,
// until the test lets it go (or the bound passes: a test that failed before
// it let go must still end).
class CBlockingWindow final : public IWindowOps {
 public:
  enum class HoldAt { Progress, Message };
  CBlockingWindow(test::CRecordingWindow& inner, HoldAt at) : m_Inner(inner), m_At(at) {}
  void SetProgress(int p) override {
    m_Inner.SetProgress(p);
    if (p > 0 && m_At == HoldAt::Progress) Hold();
  }
  void EnableButton(Button b, bool e) override { m_Inner.EnableButton(b, e); }
  void ShowSuccessLabel(bool s) override { m_Inner.ShowSuccessLabel(s); }
  void SetEditText(Edit e, const std::string& t) override { m_Inner.SetEditText(e, t); }
  void SetTitle(const std::string& t) override { m_Inner.SetTitle(t); }
  void MessageBox(const std::string& text, const std::string& caption) override {
    m_Inner.MessageBox(text, caption);
    if (m_At == HoldAt::Message) Hold();
  }
  void Hold() {
    std::unique_lock lock(m_Mutex);
    m_Shown = true;
    m_Cv.notify_all();
    if (!test::WaitBounded(lock, m_Cv, [&] { return m_Released; }))
      ADD_FAILURE() << "the test did not let the worker go within " << test::kWaitBound.count() << " s";
  }
  // True once the worker holds; false as soon as the worker ended without
  // getting there, or when the bound passed.
  [[nodiscard]] bool WaitUntilShown(const CUpdateDlg& dlg) {
    std::unique_lock lock(m_Mutex);
    const auto end = std::chrono::steady_clock::now() + test::kWaitBound;
    while (!m_Shown) {
      if (!dlg.WorkerRunning() || std::chrono::steady_clock::now() >= end) return false;
      m_Cv.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
  }
  void Release() {
    std::lock_guard lock(m_Mutex);
    m_Released = true;
    m_Cv.notify_all();
  }

 private:
  test::CRecordingWindow& m_Inner;
  HoldAt m_At;
  std::mutex m_Mutex;
  std::condition_variable m_Cv;
  bool m_Shown = false;
  bool m_Released = false;
};

TEST(OneWorker, AnArrivalWhileAWorkerRunsStartsNothingAndLeavesUpdateDisabled) {
  CVirtualClock clock;
  CSimBus bus(clock);
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::U));
  test::CRecordingWindow record;
  CBlockingWindow window(record, CBlockingWindow::HoldAt::Progress);
  test::CFixedChooser chooser;
  CUpdateDlg dlg(bus, clock, window, chooser, &record);
  // The version a default simulated controller reports after a UFW update.
  CTempImage image(LoaderHeader(kUfwImagePid, 6000, 102), MakePayload(6000));
  dlg.OnInitDialog();
  ASSERT_TRUE(dlg.OpenImage(image.Path()));
  dlg.OnUpdate();
  // The block update is writing: the worker runs, the controller is there.
  ASSERT_TRUE(window.WaitUntilShown(dlg)) << "the worker ended, or did not write, within the bound";

  // Another HID device comes and goes, and the tree changes, while it runs.
  record.ClearOps();
  ASSERT_TRUE(dlg.WorkerRunning());
  dlg.OnDeviceChange(DeviceEvent::Arrival);
  dlg.OnDeviceChange(DeviceEvent::TreeChanged);
  dlg.OnUpdate();  // "Update" pressed all the same starts nothing
  EXPECT_EQ(record.Ops(), (std::vector<std::string>{"hide label"}));
  EXPECT_FALSE(record.updateEnabled);
  EXPECT_TRUE(dlg.WorkerRunning());
  window.Release();
  ZARVO_JOIN_WORKER(dlg);
  EXPECT_EQ(bus.Controller(0).CountReceived(cmd::kUfwLayout), 1u);
  // Written, not yet confirmed: the buttons wait for the controller's return.
  EXPECT_FALSE(record.updateEnabled);
  EXPECT_FALSE(record.openEnabled);
  // The arrival waited for the worker: the next tick handles it, and finds
  // the controller gone (it restarts after its update, and the run waits
  // for it to confirm the update).
  record.ClearOps();
  dlg.OnTimer();
  EXPECT_EQ(dlg.Run().State(), RunState::Restarting);
  // It comes back, tells its version, and the buttons with it.
  ASSERT_EQ(CRunLoop(dlg, clock).RunUntil([&] { return !record.Results().empty(); }, clock.Now() + 30000),
            CRunLoop::Stop::Done);
  EXPECT_TRUE(record.Results().back().Ok()) << record.Results().back().reason;
  EXPECT_TRUE(record.updateEnabled);
  EXPECT_TRUE(record.openEnabled);
}

TEST(OneWorker, ATreeChangeWhileAWorkerRunsLeavesTheButtonsToIt) {
  // The worker is writing when the controller goes: the tree change must not
  // take the buttons from under the run (the worker tells the end itself).
  CVirtualClock clock;
  CSimBus bus(clock);
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
  test::CRecordingWindow record;
  CBlockingWindow window(record, CBlockingWindow::HoldAt::Progress);
  test::CFixedChooser chooser;
  CUpdateDlg dlg(bus, clock, window, chooser, &record);
  CTempImage image(LoaderHeader(0x4102, 500), MakePayload(500));
  dlg.OnInitDialog();
  ASSERT_TRUE(dlg.OpenImage(image.Path()));
  dlg.OnUpdate();
  ASSERT_TRUE(window.WaitUntilShown(dlg)) << "the worker ended, or did not write, within the bound";
  bus.Unplug(0);
  record.ClearOps();
  dlg.OnDeviceChange(DeviceEvent::TreeChanged);
  EXPECT_TRUE(record.Ops().empty());
  window.Release();
  ZARVO_JOIN_WORKER(dlg);
  ASSERT_EQ(record.Results().size(), 1u);
  EXPECT_EQ(record.Results()[0].end, RunEnd::Gone);
  EXPECT_EQ(record.Results()[0].holds, ControllerHolds::LoaderErased);
}

TEST(OneWorker, ARunThatAnArrivalStartsKeepsOpenDisabledAndGivesItBack) {
  // KindB: the version query arms the automatic update; the loader arrives by
  // hand; "Open" was enabled before, is disabled during the run, and comes
  // back even when the run fails.
  SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::B);
  config.faults.push_back({.kind = SimFaultKind::LoseAnswer, .command = cmd::kErase, .count = 0});
  CDialogRig rig({config});
  CTempImage image(LoaderHeader(0x4102, 500), MakePayload(500));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.bus.ScheduleHandEntry(0, 100);
  const auto result = rig.RunToResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->end, RunEnd::NoAnswer);
  const auto ops = rig.window.Ops();
  const auto disable = std::find(ops.begin(), ops.end(), "disable Open");
  ASSERT_NE(disable, ops.end());
  EXPECT_NE(std::find(disable, ops.end(), "enable Open"), ops.end());
  EXPECT_TRUE(rig.window.openEnabled);
  EXPECT_TRUE(rig.window.updateEnabled);  // after the failure box, "Update" follows the controller's presence
}

TEST(SwitchDeadline, KindBWhoseUserNeverEntersTheLoader) {
  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::B)});
  CTempImage image(LoaderHeader(0x4102, 500), MakePayload(500));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  const Millis start = rig.clock.Now();
  rig.dlg->OnUpdate();
  EXPECT_EQ(rig.window.messages, std::vector<std::string>{LoadUiText(kTextEnterLoaderByHand)});
  EXPECT_FALSE(rig.window.updateEnabled);
  EXPECT_FALSE(rig.window.openEnabled);
  const auto result = rig.RunToResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->end, RunEnd::NotReturned);
  EXPECT_GE(rig.clock.Now() - start, kLoaderReturnDeadline);
  EXPECT_LE(rig.clock.Now() - start, kLoaderReturnDeadline + 500);
  EXPECT_TRUE(rig.window.updateEnabled);  // the controller is still there
  EXPECT_TRUE(rig.window.openEnabled);
  EXPECT_EQ(rig.dlg->State().ufwSwitchRequested, 0);
}

TEST(DeviceEvents, PresenceDecidesUpdateAndTitle) {
  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::C)});
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.window.updateEnabled);
  rig.bus.Unplug(0);
  rig.Settle(100);
  EXPECT_FALSE(rig.window.updateEnabled);
  EXPECT_EQ(rig.window.title, "Zarvo v1.02");
  rig.bus.PlugIn(0);
  rig.Settle(100);
  EXPECT_TRUE(rig.window.updateEnabled);  // the arrival's version query read a version
  EXPECT_EQ(rig.dlg->State().updateBusy, 0);
  EXPECT_EQ(rig.dlg->State().ufwSwitchRequested, 0);

  // The device tree changed while no version is known: "Update" stays as it is.
  rig.dlg->State().deviceVersion = kNoVersion;
  rig.window.ClearOps();
  rig.dlg->OnDeviceChange(DeviceEvent::TreeChanged);
  EXPECT_TRUE(rig.window.Ops().empty());
}

// The success box comes once the controller has come back and told the new
// version: the version box shows it while the box is open.
TEST(ConfirmedEnd, TheSuccessBoxComesAfterTheControllerReportsItsNewVersion) {
  SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::C);
  config.version = 101;
  CDialogRig rig({config});
  CTempImage image(LoaderHeader(0x4102, 500, 205), MakePayload(500));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  std::string versionAtBox;
  rig.window.onMessage = [&](const std::string&) { versionAtBox = rig.window.edits[static_cast<int>(Edit::DeviceVersion)]; };
  rig.dlg->OnUpdate();
  const auto result = rig.RunToResult();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->Ok()) << result->reason;
  EXPECT_EQ(versionAtBox, "v2.05");
  EXPECT_EQ(result->versionAfter, "v2.05");
  EXPECT_EQ(rig.dlg->State().DeviceKind.Current(), DeviceKind::B);
  EXPECT_TRUE(rig.window.updateEnabled);
  const auto lines = rig.window.StatusLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Confirmed: the controller reports v2.05");
}

TEST(DeferredArrival, ALoaderArrivingWhileTheFileDialogIsOpenIsUpdatedWithTheImageChosen) {
  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::B)});
  CTempImage first(LoaderHeader(0x4102, 500), MakePayload(500, 1));
  CTempImage second(LoaderHeader(0x4102, 600), MakePayload(600, 2));
  rig.dlg->OnInitDialog();  // arms the automatic update for the loader
  ASSERT_TRUE(rig.dlg->OpenImage(first.Path()));
  rig.chooser.path = second.Path();
  rig.chooser.whileOpen = [&] {
    // The user enters the loader by hand while choosing: nothing may start
    // while no image is open.
    rig.bus.ScheduleHandEntry(0, 0);
    rig.Loop().PumpEvents(1000);
    EXPECT_FALSE(rig.dlg->WorkerRunning());
    EXPECT_EQ(rig.Controller().CountReceived(cmd::kErase), 0u);
  };
  rig.dlg->OnOpen();
  const auto result = rig.RunToResult();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->Ok()) << result->reason;
  const auto written = rig.Controller().ReadMemory(0x08014000, 600);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, MakePayload(600, 2));
}

TEST(SwitchDeadline, ALoaderEnteredWhileTheInstructionsAreShownEndsTheWait) {
  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::B)});
  CTempImage image(LoaderHeader(0x4102, 500), MakePayload(500));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  bool entered = false;  // the hook stays set: resetting it would destroy the running closure
  rig.window.onMessage = [&](const std::string&) {
    if (entered) return;
    entered = true;
    rig.bus.ScheduleHandEntry(0, 0);
    rig.Loop().PumpEvents(1000);
    ZARVO_JOIN_WORKER(*rig.dlg);
  };
  rig.dlg->OnUpdate();
  EXPECT_NE(rig.dlg->Run().State(), RunState::Waiting);
  rig.Settle(70000);
  const auto results = rig.window.Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].Ok()) << results[0].reason;
  // The instructions closed themselves once the loader had come.
  const auto ops = rig.window.Ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "close box"), 1);
}

TEST(GuardedBlockUpdate, StartedWhileUpdateBusyIsSetItDoesNothing) {
  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::U)});
  CTempImage image(LoaderHeader(kUfwImagePid, 6000), MakePayload(6000));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.dlg->State().updateBusy = 1;
  rig.window.ClearOps();
  rig.dlg->OnUpdate();
  ZARVO_JOIN_WORKER(*rig.dlg);
  EXPECT_EQ(rig.window.Ops(),
            (std::vector<std::string>{"hide label", "disable Update", "disable Open", "progress 0"}));
  EXPECT_EQ(rig.Controller().CountReceived(cmd::kUfwLayout), 0u);
}

TEST(ImageChangedDuringTheRun, AFileCutShortAfterTheChecksEndsTheRun) {
  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::C)});
  CTempImage image(LoaderHeader(0x4102, 20000), MakePayload(20000));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  bool cut = false;
  rig.window.onProgress = [&](int percent) {
    std::error_code error;
    if (percent > 0 && !cut) std::filesystem::resize_file(image.Path(), 28 + 5000, error);
    cut |= percent > 0 && !error;
  };
  rig.dlg->OnUpdate();
  const auto result = rig.RunToResult(60000);
  ASSERT_TRUE(result);
#ifdef _WIN32
  // The open image denies writers: nothing can cut it short.
  EXPECT_FALSE(cut);
  EXPECT_TRUE(result->Ok()) << result->reason;
  return;
#endif
  ASSERT_TRUE(cut);
  EXPECT_EQ(result->end, RunEnd::FileProblem);
  const std::string prefix = "the image file ended early at payload offset ";
  ASSERT_EQ(result->reason.rfind(prefix, 0), 0u) << result->reason;
  EXPECT_LE(std::stoul(result->reason.substr(prefix.size())), 5000u);
}

}  // namespace
}  // namespace zarvo

namespace zarvo {
namespace {

// A stop while the dialog waits for the loader (no worker runs then) ends
// the run at once, says where the controller may be, and continues nothing:
// the loader that comes later is updated by "Update" again.
TEST(StopWhileWaiting, EndsTheRunAndTheLoaderThatComesLaterWaitsForUpdate) {
  SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::E);
  config.timing.reenumerationMs = 5000;
  CDialogRig rig({config});
  CTempImage image(LoaderHeader(0x4104, 500), MakePayload(500));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.dlg->OnUpdate();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.dlg->Run().State() == RunState::Waiting && !rig.dlg->WorkerRunning(); },
                           3000));
  EXPECT_TRUE(rig.dlg->RunChangesController());
  rig.dlg->StopRun();
  const auto results = rig.window.Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].end, RunEnd::Stopped);
  EXPECT_EQ(results[0].holds, ControllerHolds::Unknown);
  EXPECT_EQ(rig.dlg->Run().State(), RunState::Stopped);
  EXPECT_FALSE(rig.dlg->NextDeadline());
  EXPECT_FALSE(rig.dlg->RunChangesController());
  EXPECT_EQ(rig.window.title, "Zarvo v1.02");

  rig.Settle(8000);  // the loader arrives
  EXPECT_EQ(rig.window.Results().size(), 1u);
  EXPECT_EQ(rig.Controller().CountReceived(cmd::kErase), 0u);
  ASSERT_TRUE(rig.window.updateEnabled);
  rig.dlg->OnUpdate();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.window.Results().size() == 2; })) << rig.Controller().DescribeLog();
  EXPECT_TRUE(rig.window.Results()[1].Ok()) << rig.window.Results()[1].reason;
}

}  // namespace
}  // namespace zarvo

namespace zarvo {
namespace {

// A monitor that drops every arrival once told to: a system whose
// notifications were lost.
class CArrivalDroppingBackend final : public test::CBusBackend {
 public:
  using CBusBackend::CBusBackend;
  std::atomic<bool> dropArrivals{false};
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override {
    return std::make_unique<CMonitor>(m_Bus.CreateMonitor(), dropArrivals);
  }

 private:
  class CMonitor final : public IDeviceMonitor {
   public:
    CMonitor(std::unique_ptr<IDeviceMonitor> inner, std::atomic<bool>& drop) : m_Inner(std::move(inner)), m_Drop(drop) {}
    std::vector<DeviceEvent> TakeEvents(std::uint32_t timeoutMs) override {
      auto events = m_Inner->TakeEvents(timeoutMs);
      if (m_Drop) std::erase(events, DeviceEvent::Arrival);
      return events;
    }

   private:
    std::unique_ptr<IDeviceMonitor> m_Inner;
    std::atomic<bool>& m_Drop;
  };
};

// The controller comes back after its update but the system never says so:
// the wait for it looks at the device tree itself and still confirms it.
TEST(ConfirmedEnd, AReturnWhoseArrivalIsNeverToldIsFoundAndConfirmed) {
  CVirtualClock clock;
  CSimBus bus(clock);
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
  CArrivalDroppingBackend backend(bus);
  test::CRecordingWindow window;
  test::CFixedChooser chooser;
  CUpdateDlg dlg(backend, clock, window, chooser, &window);
  CTempImage image(LoaderHeader(0x4102, 500, 205), MakePayload(500));
  dlg.OnInitDialog();
  ASSERT_TRUE(dlg.OpenImage(image.Path()));
  backend.dropArrivals = true;
  dlg.OnUpdate();
  CRunLoop loop(dlg, clock);
  ASSERT_EQ(loop.RunUntil([&] { return !window.Results().empty(); }, clock.Now() + 30000), CRunLoop::Stop::Done);
  const RunResult result = window.Results().back();
  EXPECT_TRUE(result.Ok()) << result.reason;
  EXPECT_EQ(result.versionAfter, "v2.05");
  // Found within a look or two, long before the wait would have ended.
  EXPECT_EQ(dlg.Run().State(), RunState::Confirmed);
}

}  // namespace
}  // namespace zarvo
