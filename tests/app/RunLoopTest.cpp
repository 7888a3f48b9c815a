// The headless run loop around the dialog's logic, and the event that asks
// the user to enter the loader by hand.
#include <gtest/gtest.h>

#include "app/RunLoop.h"
#include "sim/SimulatedUser.h"
#include "support/BusBackend.h"
#include "support/DialogRig.h"
#include "support/ImageFiles.h"

namespace zarvo {
namespace {

using test::CDialogRig;
using test::LoaderHeader;
using test::MakePayload;
using test::CTempImage;

// KindB after "Update": the dialog waits for the loader the user never enters.
struct HandEntryWait {
  CDialogRig rig{{SimControllerConfig::ForKind(DeviceKind::B)}};
  CTempImage image{LoaderHeader(0x4102, 500), MakePayload(500)};
  Millis deadline = 0;

  HandEntryWait() {
    rig.dlg->OnInitDialog();
    EXPECT_TRUE(rig.dlg->OpenImage(image.Path()));
    rig.dlg->OnUpdate();
    deadline = rig.dlg->NextDeadline().value_or(0);
    EXPECT_EQ(deadline, rig.clock.Now() + kLoaderReturnDeadline);
  }
};

TEST(RunLoop, AWaitForTheControllerEndsOnItsDeadlineAndNeverPastIt) {
  HandEntryWait wait;
  wait.rig.clock.Advance(37);  // the wait left is no whole number of steps
  CRunLoop loop = wait.rig.Loop();
  std::vector<Millis> left;
  loop.onWaitForDeadline = [&](Millis ms) { left.push_back(ms); };
  EXPECT_EQ(loop.RunUntilDone([&] { return !wait.rig.window.Results().empty(); }), CRunLoop::Stop::Done);
  ASSERT_EQ(wait.rig.window.Results().size(), 1u);
  EXPECT_EQ(wait.rig.window.Results()[0].end, RunEnd::NotReturned);
  EXPECT_EQ(wait.rig.clock.Now(), wait.deadline);
  // The countdown runs from the whole wait down to nothing, a step at a time.
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(left.front(), kLoaderReturnDeadline - 37);
  for (std::size_t i = 1; i < left.size(); ++i) EXPECT_EQ(left[i - 1] - left[i], CRunLoop::kStep) << i;
}

TEST(RunLoop, PumpingEventsLeavesTheTimerToTheLoop) {
  // As while a box is open: time passes and events come, but the deadline
  // is not acted on until the loop's next turn.
  HandEntryWait wait;
  CRunLoop loop = wait.rig.Loop();
  loop.PumpEvents(kLoaderReturnDeadline + 1000);
  EXPECT_EQ(wait.rig.clock.Now(), wait.deadline + 1000);
  EXPECT_TRUE(wait.rig.window.Results().empty());
  loop.Turn(0);
  ASSERT_EQ(wait.rig.window.Results().size(), 1u);
  EXPECT_EQ(wait.rig.window.Results()[0].end, RunEnd::NotReturned);
}

TEST(RunLoop, WithNothingToWaitForOnlyABoundKeepsItTurning) {
  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::C)});
  rig.dlg->OnInitDialog();
  CRunLoop loop = rig.Loop();
  const Millis start = rig.clock.Now();
  EXPECT_EQ(loop.RunUntilDone([] { return false; }), CRunLoop::Stop::NothingToWaitFor);
  EXPECT_EQ(rig.clock.Now(), start);
  EXPECT_EQ(loop.RunUntil([] { return false; }, start + 1000), CRunLoop::Stop::TimeUp);
  EXPECT_GT(rig.clock.Now(), start + 1000);
  EXPECT_LE(rig.clock.Now(), start + 1000 + CRunLoop::kStep);
}

TEST(RunLoop, TheConditionIsAskedOnlyWhileNoWorkerRuns) {
  // The worker moves the clock while it runs: the loop must not move it too.
  // (A long image, so that a loop that did not wait would be caught asking.)
  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::C)});
  CTempImage image(LoaderHeader(0x4102, 40000), MakePayload(40000));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.dlg->OnUpdate();
  int asked = 0;
  int askedWhileRunning = 0;
  const auto stop = rig.Loop().RunUntil(
      [&] {
        ++asked;
        askedWhileRunning += rig.dlg->WorkerRunning() ? 1 : 0;
        return !rig.window.Results().empty();
      },
      rig.clock.Now() + 120000);
  EXPECT_EQ(stop, CRunLoop::Stop::Done);
  EXPECT_GT(asked, 0);
  EXPECT_EQ(askedWhileRunning, 0);
  ASSERT_EQ(rig.window.Results().size(), 1u);
  EXPECT_TRUE(rig.window.Results()[0].Ok()) << rig.window.Results()[0].reason;
}

// A bus whose backend gives no notifications: the loop asks instead.
class CUnwatchedBackend final : public test::CBusBackend {
 public:
  using CBusBackend::CBusBackend;
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override { return nullptr; }
};

TEST(RunLoop, ABackendWithoutNotificationsIsAskedAfterEachWait) {
  CVirtualClock clock;
  CSimBus bus(clock);
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
  CUnwatchedBackend backend(bus);
  test::CRecordingWindow window;
  test::CFixedChooser chooser;
  CUpdateDlg dlg(backend, clock, window, chooser, &window);
  dlg.OnInitDialog();
  ASSERT_EQ(dlg.Channel().Notifications(), nullptr);
  ASSERT_TRUE(window.updateEnabled);
  CRunLoop loop(dlg, clock);
  bus.Unplug(0);
  const Millis start = clock.Now();
  loop.Turn(CRunLoop::kStep);
  EXPECT_EQ(clock.Now(), start + CRunLoop::kStep);
  EXPECT_FALSE(window.updateEnabled);
  bus.PlugIn(0);
  loop.Turn(CRunLoop::kStep);
  EXPECT_TRUE(window.updateEnabled);
}

// The listener a front end gives the dialog under --simulate, in small: every
// report goes on to the window, and the simulated user enters the loader by
// hand when asked to.
class CFollowingUser final : public CForwardingListener {
 public:
  CFollowingUser(CSimulatedUser& user, test::CRecordingWindow& window)
      : CForwardingListener(&window), m_User(user), m_Window(window) {}
  void OnAskedToEnterLoader() override {
    boxesBefore.push_back(m_Window.messages.size());
    m_User.AskedToEnterLoader();
    CForwardingListener::OnAskedToEnterLoader();
  }
  std::vector<std::size_t> boxesBefore;  // boxes shown before each request

 private:
  CSimulatedUser& m_User;
  test::CRecordingWindow& m_Window;
};

TEST(HandEntryEvent, OnlyAControllerThatNoRequestSwitchesAsksTheUserAndTheUserFollows) {
  struct Row {
    DeviceKind kind;
    std::uint32_t imagePid;
    std::uint32_t payload;
    bool asked;
  };
  const Row rows[] = {
      {DeviceKind::B, 0x4102, 500, true},
      {DeviceKind::A, kUfwImagePid, 6000, false},
      {DeviceKind::E, 0x4104, 500, false},
      {DeviceKind::C, 0x4102, 500, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ControllerOf(row.kind).name);
    CDialogRig rig;
    CSimulatedUser user(rig.bus, row.kind);
    CFollowingUser listener(user, rig.window);
    rig.dlg = std::make_unique<CUpdateDlg>(rig.bus, rig.clock, rig.window, rig.chooser, &listener);
    // A default simulated controller reports 102 after a UFW update.
    CTempImage image(LoaderHeader(row.imagePid, row.payload, row.imagePid == kUfwImagePid ? 102 : 205),
                     MakePayload(row.payload));
    rig.dlg->OnInitDialog();
    ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
    rig.dlg->OnUpdate();
    // Told before the instructions show: the box may stay open until the loader comes.
    EXPECT_EQ(listener.boxesBefore, row.asked ? std::vector<std::size_t>{0} : std::vector<std::size_t>{});
    const auto result = rig.RunToResult();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->Ok()) << result->reason;
    EXPECT_EQ(listener.boxesBefore.size(), row.asked ? 1u : 0u);
    rig.dlg->Close();
  }
}

}  // namespace
}  // namespace zarvo
