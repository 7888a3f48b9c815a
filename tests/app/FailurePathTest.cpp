// The ends of a run that are not a success, through the dialog's logic (so
// both windows): the pre-flight check before anything changes the
// controller, the box that tells the user, and a controller that may not be
// opened.
#include <gtest/gtest.h>

#include <algorithm>

#include "protocol/CommandFrame.h"
#include "support/BoundedWait.h"
#include "support/BusBackend.h"
#include "support/DialogRig.h"
#include "support/ImageFiles.h"
#include "ui/Texts.h"
#include "update/UpdatePlan.h"

namespace zarvo {
namespace {

using test::CDialogRig;
using test::LoaderHeader;
using test::MakePayload;
using test::CTempImage;

constexpr std::uint16_t kUfwSwitch = 0x50;
constexpr std::uint16_t kLoaderSwitch = 0x51;

// What the identity table says each identity does; the update plan must
// agree row by row.
TEST(UpdatePlan, AgreesWithTheIdentityTable) {
  for (const IdentityRow& identity : kIdentityTable) {
    SCOPED_TRACE(identity.name);
    const UpdatePlanRow& plan = PlanOf(identity.kind);
    EXPECT_EQ(plan.kind, identity.kind);
    // Application mode is asked for its version with a vendor report and
    // switches before it is updated; the loaders are updated as they are.
    EXPECT_EQ(identity.mode == DeviceMode::Application, SwitchesFirst(plan));
    EXPECT_EQ(identity.mode == DeviceMode::Loader, plan.versionRead == VersionRead::LoaderQuery);
    EXPECT_EQ(identity.mode == DeviceMode::UfwLoader, plan.action == UpdateAction::BlockUpdate);
    // A UFW loader comes from a KindA; both take UFW images, nothing else does.
    EXPECT_EQ(plan.imageKind == ImageKind::Ufw, identity.kind == DeviceKind::A || identity.kind == DeviceKind::U);
    // The usual loader code of a switching controller is its own product ID
    // (B, E, F), as its loader reports it.
    if (plan.usualLoaderCode) {
      EXPECT_EQ(*plan.usualLoaderCode, identity.productId);
    }
    EXPECT_EQ(plan.usualLoaderCode.has_value(),
              plan.action == UpdateAction::LoaderSwitch || plan.action == UpdateAction::HandEntry);
  }
  EXPECT_EQ(PlanOf(DeviceKind::C).arrival, ArrivalContinues::AfterAppQuery);
  EXPECT_EQ(PlanOf(DeviceKind::G).arrival, ArrivalContinues::AfterAppQuery);
  EXPECT_EQ(PlanOf(DeviceKind::D).arrival, ArrivalContinues::Never);
  EXPECT_EQ(PlanOf(DeviceKind::U).arrival, ArrivalContinues::AfterUfwSwitch);
  EXPECT_EQ(PlanOf(DeviceKind::G).action, UpdateAction::ChunkedUpdateWithProductCode);
}

struct PreflightRow {
  DeviceKind kind;
  std::uint32_t pid;
  bool refused;  // before anything that changes the controller
};

// The first thing "Update" sends that changes the controller's state.
std::size_t StateChangesReceived(CSimController& controller) {
  return controller.CountReceived(kUfwSwitch) + controller.CountReceived(kLoaderSwitch) +
         controller.CountReceived(cmd::kErase);
}

class Preflight : public ::testing::TestWithParam<PreflightRow> {};

TEST_P(Preflight, DecidesBeforeAnySwitchRequestOrErase) {
  const PreflightRow& row = GetParam();
  CDialogRig rig({SimControllerConfig::ForKind(row.kind)});
  const std::uint32_t size = row.pid == kUfwImagePid ? 6000 : 500;
  CTempImage image(LoaderHeader(row.pid, size), MakePayload(size));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.window.ClearOps();
  if (row.kind == DeviceKind::B) rig.bus.ScheduleHandEntry(0, 100);
  rig.dlg->OnUpdate();
  const auto result = rig.RunToResult(90000);
  ASSERT_TRUE(result);
  if (row.refused) {
    EXPECT_EQ(result->end, RunEnd::ImageRefused) << result->reason;
    EXPECT_EQ(StateChangesReceived(rig.Controller()), 0u) << rig.Controller().DescribeLog();
    // Told, and the window is ready for another image at once.
    ASSERT_EQ(rig.window.messages.size(), 1u);
    EXPECT_EQ(rig.window.messages[0].rfind(LoadUiText(7), 0), 0u);
    EXPECT_TRUE(rig.window.atEnd.openEnabled);
    EXPECT_TRUE(rig.window.atEnd.updateEnabled);
  } else {
    EXPECT_GT(StateChangesReceived(rig.Controller()), 0u) << result->reason;
  }
}

INSTANTIATE_TEST_SUITE_P(
    IdentitiesImagesAndCodes, Preflight,
    ::testing::Values(PreflightRow{DeviceKind::A, kUfwImagePid, false}, PreflightRow{DeviceKind::A, 0x4102, true},
                      PreflightRow{DeviceKind::U, kUfwImagePid, false}, PreflightRow{DeviceKind::U, 0x4104, true},
                      PreflightRow{DeviceKind::B, 0x4102, false}, PreflightRow{DeviceKind::B, 0x4104, true},
                      PreflightRow{DeviceKind::B, kUfwImagePid, true}, PreflightRow{DeviceKind::E, 0x4104, false},
                      PreflightRow{DeviceKind::E, 0x4108, false}, PreflightRow{DeviceKind::E, 0x4105, true},
                      PreflightRow{DeviceKind::E, kUfwImagePid, true}, PreflightRow{DeviceKind::F, 0x4105, false},
                      PreflightRow{DeviceKind::F, 0x4102, true}, PreflightRow{DeviceKind::C, 0x4102, false},
                      PreflightRow{DeviceKind::C, 0x4103, true}, PreflightRow{DeviceKind::C, kUfwImagePid, true},
                      PreflightRow{DeviceKind::D, 0x4103, false}, PreflightRow{DeviceKind::D, 0x4102, true},
                      PreflightRow{DeviceKind::G, 0x4104, false}, PreflightRow{DeviceKind::G, 0x4105, true},
                      PreflightRow{DeviceKind::G, kUfwImagePid, true}),
    [](const auto& row) {
      return std::string(IdentityOf(row.param.kind).name) + "_" + std::to_string(row.param.pid) +
             (row.param.refused ? "_Refused" : "_Goes");
    });

unsigned Chinese() { return kLanguageChinesePrc; }
unsigned English() { return 1033; }

TEST(FailureBox, InTheUsersLanguageWithTheResetHintWhenLeftInTheLoader) {
  struct Row {
    unsigned (*language)();
    DeviceKind kind;
    std::uint32_t pid;
    const char* reason;  // the sentence of the box
    bool resetHint;
  };
  const Row rows[] = {
      {English, DeviceKind::E, 0x4105, "The firmware image is made for another controller.", false},
      {Chinese, DeviceKind::E, 0x4105, "该固件文件适用于其他型号的手柄。", false},
      {English, DeviceKind::C, kUfwImagePid, "This controller does not take UFW firmware images.", true},
      {Chinese, DeviceKind::A, 0x4102, "此手柄只接受 UFW 固件文件。", false},
  };
  for (const Row& row : rows) {
    SetUiTextSource({row.language, nullptr});
    SCOPED_TRACE(row.reason);
    CDialogRig rig({SimControllerConfig::ForKind(row.kind)});
    CTempImage image(LoaderHeader(row.pid, 500), MakePayload(500));
    rig.dlg->OnInitDialog();
    ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
    rig.dlg->OnUpdate();
    ASSERT_EQ(rig.window.messages.size(), 1u);
    const std::string& box = rig.window.messages[0];
    EXPECT_EQ(box.rfind(LoadUiText(7) + "\n\n" + row.reason, 0), 0u) << box;
    EXPECT_EQ(box.find(LoadUiText(16)) != std::string::npos, row.resetHint) << box;
    EXPECT_EQ(rig.window.captions[0], "Zarvo v1.02");
  }
  SetUiTextSource({});
}

// A CSimBus whose controllers this user may not open.
class CDenyingBackend final : public test::CBusBackend {
 public:
  using CBusBackend::CBusBackend;
  bool deny = true;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override {
    if (!deny) return m_Bus.Open(path, error);
    if (error) *error = {"no permission to open " + path, true, "70-zarvo-controllers.rules"};
    return nullptr;
  }
};

TEST(AccessDenied, ToldOnceAtStartAndOnceMoreForEachArrival) {
  CVirtualClock clock;
  CSimBus bus(clock);
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
  CDenyingBackend backend(bus);
  test::CRecordingWindow window;
  test::CFixedChooser chooser;
  CUpdateDlg dlg(backend, clock, window, chooser);
  dlg.OnInitDialog();
  EXPECT_TRUE(window.messages.empty());  // not before the window is shown
  dlg.OnTimer();
  ASSERT_EQ(window.messages.size(), 1u);
  const std::string& box = window.messages[0];
  for (const char* part : {"70-zarvo-controllers.rules", "sudo udevadm control --reload", "sudo udevadm trigger",
                           "this user may not open it"})
    EXPECT_NE(box.find(part), std::string::npos) << part << "\n" << box;
  EXPECT_FALSE(window.updateEnabled);

  // Timer ticks and device-tree changes are not arrivals of this controller.
  for (int tick = 0; tick < 5; ++tick) {
    dlg.OnDeviceChange(DeviceEvent::TreeChanged);
    dlg.OnTimer();
  }
  EXPECT_EQ(window.messages.size(), 1u);

  // Plugged in again: told again. With the rule in place: nothing to tell.
  const auto replug = [&] {
    bus.Unplug(0);
    dlg.OnDeviceEvents(dlg.Channel().Notifications()->TakeEvents(100));
    bus.PlugIn(0);
    dlg.OnDeviceEvents(dlg.Channel().Notifications()->TakeEvents(100));
    dlg.OnTimer();
  };
  replug();
  EXPECT_EQ(window.messages.size(), 2u);
  backend.deny = false;
  replug();
  EXPECT_EQ(window.messages.size(), 2u);
  EXPECT_TRUE(window.updateEnabled);
}

TEST(SwitchDeadline, AUfwLoaderThatComesBackLateStillContinuesTheRun) {
  SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::A);
  config.faults.push_back({.kind = SimFaultKind::NeverReturn});
  CDialogRig rig({config});
  CTempImage image(LoaderHeader(kUfwImagePid, 6000), MakePayload(6000));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.dlg->OnUpdate();
  const auto late = rig.RunToResult();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->end, RunEnd::NotReturned);
  // The loader turns up after the deadline: the run goes on by itself.
  rig.window.ClearOps();
  rig.bus.WithController(0, [](CSimController& controller) { controller.ClearFaults(); });
  rig.bus.AddController(SimControllerConfig::ForKind(DeviceKind::U));
  const auto result = rig.RunToResult();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->Ok()) << result->reason;
}

TEST(VersionQuery, TheWaitCursorIsShownAroundEachVendorRequest) {
  for (DeviceKind kind : {DeviceKind::A, DeviceKind::B, DeviceKind::E}) {
    SCOPED_TRACE(IdentityOf(kind).name);
    CDialogRig rig({SimControllerConfig::ForKind(kind)});
    rig.dlg->OnInitDialog();
    const auto ops = rig.window.Ops();
    const auto on = std::find(ops.begin(), ops.end(), "wait cursor");
    const auto version = std::find_if(ops.begin(), ops.end(), [](const std::string& op) { return op.rfind("text 3", 0) == 0; });
    const auto off = std::find(ops.begin(), ops.end(), "normal cursor");
    ASSERT_NE(on, ops.end());
    ASSERT_NE(off, ops.end());
    EXPECT_LT(on, version);
    EXPECT_LT(version, off);
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "wait cursor"), 1);
  }
  // And around the switch request of a KindA, on its worker.
  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::A)});
  CTempImage image(LoaderHeader(kUfwImagePid, 6000), MakePayload(6000));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.window.ClearOps();
  rig.dlg->OnUpdate();
  ZARVO_JOIN_WORKER(*rig.dlg);
  const auto ops = rig.window.Ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "wait cursor"), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "normal cursor"), 1);
  EXPECT_EQ(rig.Controller().CountReceived(kUfwSwitch), 1u);
}

TEST(VersionQuery, ALoaderThatDoesNotTellItsCodeGetsTheDefaultAddressesNotAnEarlierLoaders) {
  // A 0x4108 loader is queried first; then a loader that does not answer
  // ReadInfo takes its place.
  SimControllerConfig first = SimControllerConfig::ForKind(DeviceKind::C);
  first.productCode = 0x4108;
  CDialogRig rig({first});
  rig.dlg->OnInitDialog();
  EXPECT_EQ(rig.dlg->Data().writeBase, 0x08003400u);
  SimControllerConfig silent = SimControllerConfig::ForKind(DeviceKind::C);
  silent.faults.push_back({.kind = SimFaultKind::LoseAnswer, .command = cmd::kReadInfo, .count = 0});
  rig.bus.Unplug(0);
  rig.Settle(500);
  rig.bus.AddController(silent);
  rig.Settle(500);
  EXPECT_EQ(rig.dlg->State().loaderProductCode, 0u);
  EXPECT_EQ(rig.dlg->Data().writeBase, 0x08014000u);
  EXPECT_EQ(rig.dlg->Data().versionAddr, 0x08014034u);
}

// A channel that does not take the UFW loader's erase frames (the frame's
// command, 4, follows the report ID and the marker).
class CEraseRefusingBackend final : public test::CBusBackend {
 public:
  using CBusBackend::CBusBackend;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override {
    auto device = m_Bus.Open(path, error);
    return device ? std::make_unique<CDevice>(std::move(device)) : nullptr;
  }

 private:
  class CDevice final : public IHidDevice {
   public:
    explicit CDevice(std::unique_ptr<IHidDevice> inner) : m_Inner(std::move(inner)) {}
    bool Write(ByteSpan report) override {
      // A command frame goes out behind report ID 0x00.
      const ByteSpan frame = report.subspan(std::min<std::size_t>(report.size(), 1));
      if (frame.size() == command_frame::Layout::kSize && command_frame::Layout::marker::Holds(frame) &&
          command_frame::Layout::command::Get(frame) == cmd::kErase)
        return false;
      return m_Inner->Write(report);
    }
    ReadStatus Read(InputReport& data, std::uint32_t timeoutMs) override { return m_Inner->Read(data, timeoutMs); }
    bool IsGone() const override { return m_Inner->IsGone(); }

   private:
    std::unique_ptr<IHidDevice> m_Inner;
  };
};

TEST(BlockUpdate, AnEraseFrameTheChannelDoesNotTakeEndsTheRunBeforeAnyWrite) {
  CVirtualClock clock;
  CSimBus bus(clock);
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::U));
  CEraseRefusingBackend backend(bus);
  test::CRecordingWindow window;
  test::CFixedChooser chooser;
  CUpdateDlg dlg(backend, clock, window, chooser, &window);
  CTempImage image(LoaderHeader(kUfwImagePid, 6000), MakePayload(6000));
  dlg.OnInitDialog();
  ASSERT_TRUE(dlg.OpenImage(image.Path()));
  dlg.OnUpdate();
  ZARVO_JOIN_WORKER(dlg);
  ASSERT_EQ(window.Results().size(), 1u);
  EXPECT_EQ(window.Results()[0].end, RunEnd::NoAnswer);
  EXPECT_NE(window.Results()[0].reason.find("the erase of block 0"), std::string::npos) << window.Results()[0].reason;
  EXPECT_EQ(bus.Controller(0).CountReceived(cmd::kWriteImage), 0u);
  EXPECT_EQ(bus.Controller(0).CountReceived(cmd::kUfwSaveHead), 0u);
  EXPECT_TRUE(window.openEnabled);
}

}  // namespace
}  // namespace zarvo
