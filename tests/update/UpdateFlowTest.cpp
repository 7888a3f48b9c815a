// Every identity updated end to end on the simulated controller, through the
// same dialog logic the window and the command line use.
#include <gtest/gtest.h>

#include "family/ControllerTable.h"
#include "support/DialogRig.h"
#include "support/ImageFiles.h"
#include "ui/Texts.h"

namespace zarvo {
namespace {

using test::CDialogRig;
using test::LoaderHeader;
using test::MakePayload;
using test::CTempImage;

struct Flow {
  const char* name;
  DeviceKind startAs;
  std::uint32_t imagePid;
  bool handEntry;  // KindB: the user enters the loader by hand
};

class UpdateFlows : public ::testing::TestWithParam<Flow> {};

TEST_P(UpdateFlows, PayloadLandsAndTheDialogEndsAsAfterASuccess) {
  const Flow& flow = GetParam();
  CDialogRig rig({SimControllerConfig::ForKind(flow.startAs)});
  const bool ufw = flow.imagePid == kUfwImagePid;
  // A UFW image carries more than the loader's data offset and a whole head.
  const auto payload = MakePayload(ufw ? 6000 : 1000);
  CTempImage image(LoaderHeader(flow.imagePid, static_cast<std::uint32_t>(payload.size()), 205, 0x1A), payload);

  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.dlg->OnUpdate();
  if (flow.handEntry) {
    ASSERT_EQ(rig.window.messages.size(), 1u);
    EXPECT_EQ(rig.window.messages[0], LoadUiText(kTextEnterLoaderByHand));
    rig.bus.ScheduleHandEntry(0, 2000);
  }
  const auto result = rig.RunToResult();
  ASSERT_TRUE(result) << rig.Controller().DescribeLog();
  ASSERT_TRUE(result->Ok()) << result->reason << "\n" << rig.Controller().DescribeLog();

  // The end state of a successful run: both buttons enabled, the label shown,
  // the bar back at 0, the success message with the title as caption.
  EXPECT_TRUE(rig.window.atEnd.updateEnabled);
  EXPECT_TRUE(rig.window.atEnd.openEnabled);
  EXPECT_TRUE(rig.window.atEnd.labelShown);
  EXPECT_EQ(rig.window.atEnd.progress, 0);
  ASSERT_FALSE(rig.window.messages.empty());
  EXPECT_EQ(rig.window.messages.back(), ufw ? std::string(kBlockSuccessMessage)
                                            : FrameSuccessText(LoadUiText(kTextChunkedSuccess)));
  EXPECT_EQ(rig.window.captions.back(), "Zarvo v1.02");
  EXPECT_EQ(rig.dlg->State().updateBusy, 0);
  // The controller is back, confirmed: the version query of an application
  // sets autoUpdateOnLoader afresh, as at the start.
  const auto back = rig.dlg->State().DeviceKind.Current();
  ASSERT_TRUE(back);
  EXPECT_EQ(rig.dlg->State().autoUpdateOnLoader, ControllerOf(*back).versionRead == VersionRead::AppRequest ? 1 : 0);
  EXPECT_EQ(result->versionAfter, ufw ? "205" : "v2.05");
  EXPECT_EQ(rig.dlg->Run().State(), RunState::Confirmed);
  EXPECT_EQ(rig.dlg->State().ufwSwitchRequested, 0);

  CSimController& controller = rig.Controller();
  if (ufw) {
    const std::uint32_t offset = 0x200;  // the loader's data offset
    const auto written = controller.UfwArea().View(0, payload.size() - offset);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), payload.begin() + offset));
  } else {
    // Where the controller's own loader keeps the application, not where the
    // tool believes it is: a wrong address in the tool fails here.
    const auto written = controller.ReadMemory(controller.Addresses().writeBase, payload.size());
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, payload);
    EXPECT_EQ(controller.VersionWord(), 205u);  // the beta never reaches the high half
  }
  // The controller restarts in its application identity (a standard loader of
  // family D stays in it) with the new version, which the dialog reads.
  rig.Settle();
  EXPECT_EQ(rig.dlg->State().deviceVersion & 0xFFFF, 205u);
  EXPECT_TRUE(rig.window.updateEnabled);
}

INSTANTIATE_TEST_SUITE_P(EveryIdentity, UpdateFlows,
                         ::testing::Values(Flow{"KindC", DeviceKind::C, 0x4102, false},
                                           Flow{"KindD", DeviceKind::D, 0x4103, false},
                                           Flow{"KindG", DeviceKind::G, 0x4104, false},
                                           Flow{"KindU", DeviceKind::U, 0x4107, false},
                                           Flow{"KindA_to_KindU", DeviceKind::A, 0x4107, false},
                                           Flow{"KindE_to_KindG", DeviceKind::E, 0x4104, false},
                                           Flow{"KindF_to_KindG", DeviceKind::F, 0x4105, false},
                                           Flow{"KindB_to_KindC_by_hand", DeviceKind::B, 0x4102, true}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(UpdateProgress, TheBarCountsTheNextChunkAndEndsBelowHundred) {
  struct Row {
    std::size_t payload;
    std::vector<int> bar;  // progress values set during the transfer, then 0
  };
  // "Update" sets 0, the sequence sets 0 before the first chunk, then the
  // count after each acknowledged chunk, then 0 after the success message.
  const Row rows[] = {{46, {0, 0, 0, 0}}, {92, {0, 0, 50, 50, 0}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.payload);
    CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::C)});
    const auto payload = MakePayload(row.payload);
    CTempImage image(LoaderHeader(0x4102, static_cast<std::uint32_t>(row.payload)), payload);
    rig.dlg->OnInitDialog();
    rig.dlg->OpenImage(image.Path());
    rig.window.ClearOps();
    rig.dlg->OnUpdate();
    const auto result = rig.RunToResult();
    ASSERT_TRUE(result && result->Ok());
    std::vector<int> bar;
    for (const auto& op : rig.window.Ops())
      if (op.rfind("progress ", 0) == 0) bar.push_back(std::stoi(op.substr(9)));
    EXPECT_EQ(bar, row.bar);
  }
}

// The head check covers 4096 bytes; a shorter head counts the rest as zeros,
// never as the bytes of an earlier run.
TEST(UfwHeadCheck, AShortHeadAfterALongOneStillVerifies) {
  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::U)});
  rig.dlg->OnInitDialog();
  for (const std::size_t size : {std::size_t{9000}, std::size_t{1000}}) {
    SCOPED_TRACE(size);
    CTempImage image(LoaderHeader(kUfwImagePid, static_cast<std::uint32_t>(size)), MakePayload(size, 7));
    ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
    rig.window.ClearOps();
    rig.dlg->OnUpdate();
    const auto result = rig.RunToResult();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->Ok()) << result->reason;
    // The controller restarts as KindA; the next "Update" switches it back.
    rig.Settle(4000);
  }
}

}  // namespace
}  // namespace zarvo
