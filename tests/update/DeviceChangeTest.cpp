// Arrival and removal while the dialog waits for a controller or runs a worker.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/DialogRig.h"
#include "support/ImageFiles.h"
#include "ui/Texts.h"

namespace zarvo {
namespace {

using test::DialogRig;
using test::LoaderHeader;
using test::MakePayload;
using test::TempImage;

// Holds a worker at its first step of progress until the test lets it go.
class BlockingWindow final : public IWindowOps {
 public:
  explicit BlockingWindow(test::RecordingWindow& inner) : m_Inner(inner) {}
  void SetProgress(int p) override {
    m_Inner.SetProgress(p);
    if (p > 0) Hold();
  }
  void EnableButton(Button b, bool e) override { m_Inner.EnableButton(b, e); }
  void ShowSuccessLabel(bool s) override { m_Inner.ShowSuccessLabel(s); }
  void SetEditText(Edit e, const std::string& t) override { m_Inner.SetEditText(e, t); }
  void SetTitle(const std::string& t) override { m_Inner.SetTitle(t); }
  void MessageBox(const std::string& text, const std::string& caption) override { m_Inner.MessageBox(text, caption); }
  void Hold() {
    std::unique_lock lock(m_Mutex);
    m_Shown = true;
    m_Cv.notify_all();
    m_Cv.wait(lock, [&] { return m_Released; });
  }
  void WaitUntilShown() {
    std::unique_lock lock(m_Mutex);
    m_Cv.wait(lock, [&] { return m_Shown; });
  }
  void Release() {
    std::lock_guard lock(m_Mutex);
    m_Released = true;
    m_Cv.notify_all();
  }

 private:
  test::RecordingWindow& m_Inner;
  std::mutex m_Mutex;
  std::condition_variable m_Cv;
  bool m_Shown = false;
  bool m_Released = false;
};

TEST(OneWorker, AnArrivalWhileAWorkerRunsStartsNothingAndLeavesUpdateDisabled) {
  VirtualClock clock;
  SimBus bus(clock);
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::U));
  test::RecordingWindow record;
  BlockingWindow window(record);
  test::FixedChooser chooser;
  CUpdateDlg dlg(bus, clock, window, chooser, &record);
  TempImage image(LoaderHeader(kUfwImagePid, 6000), MakePayload(6000));
  dlg.OnInitDialog();
  ASSERT_TRUE(dlg.OpenImage(image.Path()));
  dlg.OnUpdate();
  window.WaitUntilShown();  // the block update is writing: the worker runs, the controller is there

  // Another HID device comes and goes, and the tree changes, while it runs.
  record.ClearOps();
  ASSERT_TRUE(dlg.WorkerRunning());
  EXPECT_EQ(dlg.OnDeviceChange(DeviceEvent::Arrival), 1);
  EXPECT_EQ(dlg.OnDeviceChange(DeviceEvent::TreeChanged), 1);
  dlg.OnUpdate();  // "Update" pressed all the same starts nothing
  EXPECT_EQ(record.Ops(), (std::vector<std::string>{"hide label"}));
  EXPECT_FALSE(record.updateEnabled);
  EXPECT_TRUE(dlg.WorkerRunning());
  window.Release();
  dlg.WaitForWorker();
  EXPECT_EQ(bus.Controller(0).CountReceived(cmd::kUfwLayout), 1u);
  EXPECT_TRUE(record.updateEnabled);
  EXPECT_TRUE(record.openEnabled);
}

TEST(OneWorker, ARunThatAnArrivalStartsKeepsOpenDisabledAndGivesItBack) {
  // KindB: the version query arms the automatic update; the loader arrives by
  // hand; "Open" was enabled before, is disabled during the run, and comes
  // back even when the run fails.
  SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::B);
  config.faults.push_back({.kind = SimFaultKind::LoseAnswer, .command = cmd::kErase, .count = 0});
  DialogRig rig({config});
  TempImage image(LoaderHeader(0x4102, 500), MakePayload(500));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.bus.ScheduleHandEntry(0, 100);
  const auto result = rig.RunToResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->end, RunEnd::ControllerFailed);
  const auto ops = rig.window.Ops();
  const auto disable = std::find(ops.begin(), ops.end(), "disable Open");
  ASSERT_NE(disable, ops.end());
  EXPECT_NE(std::find(disable, ops.end(), "enable Open"), ops.end());
  EXPECT_TRUE(rig.window.openEnabled);
  EXPECT_FALSE(rig.window.updateEnabled);  // a failed run keeps "Update" disabled until the next arrival
}

TEST(SwitchDeadline, KindBWhoseUserNeverEntersTheLoader) {
  DialogRig rig({SimControllerConfig::ForKind(DeviceKind::B)});
  TempImage image(LoaderHeader(0x4102, 500), MakePayload(500));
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
  EXPECT_GE(rig.clock.Now() - start, kHandSwitchDeadline);
  EXPECT_LE(rig.clock.Now() - start, kHandSwitchDeadline + 500);
  EXPECT_TRUE(rig.window.updateEnabled);  // the controller is still there
  EXPECT_TRUE(rig.window.openEnabled);
  EXPECT_EQ(rig.dlg->State().ufwSwitchRequested, 0);
}

TEST(DeviceEvents, PresenceDecidesUpdateAndTitle) {
  DialogRig rig({SimControllerConfig::ForKind(DeviceKind::C)});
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

}  // namespace
}  // namespace zarvo
