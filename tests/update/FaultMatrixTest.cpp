// Every failure ends within its bound, leaves the flash as it should, and a
// second run on a healthy controller then succeeds.
#include <gtest/gtest.h>

#include "support/DialogRig.h"
#include "support/ImageFiles.h"

namespace zarvo {
namespace {

using test::DialogRig;
using test::LoaderHeader;
using test::MakePayload;
using test::TempImage;

struct FaultCase {
  const char* name;
  DeviceKind kind;
  std::vector<SimFault> faults;
  RunEnd end;
  bool erased;  // whether the flash may have been touched
  std::uint32_t imagePid = 0;  // 0: the right one for the controller
  std::ptrdiff_t sizeChange = 0;
  std::optional<std::uint32_t> fileContent;  // none: a size that suits the controller
  std::optional<std::uint32_t> ufwDataOffset;
  std::optional<std::uint32_t> ufwBlockSize;
  bool versionWordWritten = false;  // the run got past the transfer (buttons enabled again)
};

std::uint32_t RightPid(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::A:
    case DeviceKind::U: return kUfwImagePid;
    case DeviceKind::B:
    case DeviceKind::C: return 0x4102;
    case DeviceKind::D: return 0x4103;
    case DeviceKind::E:
    case DeviceKind::G: return 0x4104;
    case DeviceKind::F: return 0x4105;
  }
  return 0;
}

// The flash (or UFW area) still holds what it held before the run.
bool Untouched(SimController& c, const SimControllerConfig& before) {
  SimController fresh(before);
  return c.Flash().Bytes() == fresh.Flash().Bytes() && c.UfwArea().Bytes() == fresh.UfwArea().Bytes();
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, EndsWithinItsBoundAndASecondRunSucceeds) {
  const FaultCase& c = GetParam();
  SimControllerConfig config = SimControllerConfig::ForKind(c.kind);
  if (c.ufwDataOffset) config.ufwDataOffset = *c.ufwDataOffset;
  if (c.ufwBlockSize) config.ufwBlockSize = *c.ufwBlockSize;
  const SimControllerConfig pristine = config;
  config.faults = c.faults;
  DialogRig rig({config});
  const std::uint32_t pid = c.imagePid ? c.imagePid : RightPid(c.kind);
  // UFW images carry more than the loader's data offset and a whole head.
  const std::uint32_t goodSize = RightPid(c.kind) == kUfwImagePid ? 6000 : 500;
  const std::uint32_t fileContent = c.fileContent.value_or(goodSize);
  TempImage bad(LoaderHeader(pid, fileContent), MakePayload(fileContent), c.sizeChange);

  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(bad.Path()));
  const Millis start = rig.clock.Now();
  rig.dlg->OnUpdate();
  const auto result = rig.RunToResult(120000);
  ASSERT_TRUE(result) << "the run never ended\n" << rig.Controller().DescribeLog();
  EXPECT_EQ(result->end, c.end) << result->reason << "\n" << rig.Controller().DescribeLog();
  EXPECT_FALSE(result->reason.empty());
  EXPECT_LT(rig.clock.Now() - start, 70000u);
  if (!c.erased) {
    EXPECT_TRUE(Untouched(rig.Controller(), pristine)) << rig.Controller().DescribeLog();
  }
  // A failed run ends silently: no message box at all. Its end state: a run
  // that failed before the version word keeps updateBusy set and both buttons
  // as "Update" left them (disabled); one that did not come back returns to
  // where the dialog was before "Update".
  EXPECT_TRUE(rig.window.messages.empty()) << rig.window.messages.front();
  if (c.end == RunEnd::NotReturned) {
    EXPECT_TRUE(rig.window.atEnd.openEnabled);
    EXPECT_EQ(rig.dlg->State().ufwSwitchRequested, 0);
  } else if (c.versionWordWritten) {
    EXPECT_TRUE(rig.window.atEnd.updateEnabled);
    EXPECT_TRUE(rig.window.atEnd.openEnabled);
  } else {
    EXPECT_FALSE(rig.window.atEnd.updateEnabled);
    EXPECT_FALSE(rig.window.atEnd.openEnabled);
    EXPECT_FALSE(rig.window.atEnd.labelShown);
    EXPECT_EQ(rig.dlg->State().updateBusy, 1);
  }

  // A healthy controller and a good image: the same dialog now succeeds.
  rig.bus.WithController(0, [](SimController& controller) { controller.ClearFaults(); });
  if (rig.bus.IsPresent(0)) rig.bus.Unplug(0);
  rig.bus.PlugIn(0);
  // A loader that comes back while autoUpdateOnLoader is set is updated at
  // once with the open image; let that run and the restart after it settle.
  rig.Settle(6000);
  TempImage good(LoaderHeader(RightPid(c.kind), goodSize), MakePayload(goodSize, 2));
  ASSERT_TRUE(rig.dlg->OpenImage(good.Path()));
  rig.window.ClearOps();
  rig.dlg->OnUpdate();
  const auto second = rig.RunToResult(120000);
  ASSERT_TRUE(second);
  if (c.ufwBlockSize || c.ufwDataOffset) {
    // The loader's own layout stays unusable: refused again, nothing erased.
    EXPECT_EQ(second->end, RunEnd::ControllerFailed);
  } else {
    EXPECT_TRUE(second->Ok()) << second->reason << "\n" << rig.Controller().DescribeLog();
  }
}

SimFault Lose(std::uint16_t command, int nth = 1, int count = 1) {
  return {.kind = SimFaultKind::LoseAnswer, .nth = nth, .command = command, .count = count};
}
SimFault Status(std::uint16_t command) { return {.kind = SimFaultKind::ErrorStatus, .command = command, .count = 0}; }
SimFault Echo(std::uint16_t command) { return {.kind = SimFaultKind::WrongEcho, .command = command, .count = 0}; }
SimFault LeaveAt(std::uint16_t command, int nth = 1) {
  return {.kind = SimFaultKind::LeaveBus, .nth = nth, .command = command};
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMatrix,
    ::testing::Values(
        FaultCase{"LostEraseAnswers", DeviceKind::C, {Lose(cmd::kErase, 1, 0)}, RunEnd::ControllerFailed, true},
        FaultCase{"LostChunkAnswers", DeviceKind::C, {Lose(cmd::kWriteImage, 3, 0)}, RunEnd::ControllerFailed, true},
        FaultCase{"WrongStatusOnWrite", DeviceKind::D, {Status(cmd::kWriteImage)}, RunEnd::ControllerFailed, true},
        FaultCase{"WrongEchoOnErase", DeviceKind::G, {Echo(cmd::kErase)}, RunEnd::ControllerFailed, true},
        FaultCase{.name = "LostVersionWordAnswer",
                  .kind = DeviceKind::C,
                  .faults = {Lose(cmd::kWriteData, 1, 0)},
                  .end = RunEnd::ControllerFailed,
                  .erased = true,
                  .versionWordWritten = true},
        FaultCase{"UnpluggedDuringErase", DeviceKind::C, {LeaveAt(cmd::kErase)}, RunEnd::ControllerFailed, true},
        FaultCase{"UnpluggedDuringTransfer", DeviceKind::C, {LeaveAt(cmd::kWriteImage, 4)},
                  RunEnd::ControllerFailed, true},
        FaultCase{"UfwUnpluggedDuringBlockErase", DeviceKind::U, {LeaveAt(cmd::kErase)}, RunEnd::ControllerFailed,
                  true},
        FaultCase{"UfwLayoutLost", DeviceKind::U, {Lose(cmd::kUfwLayout)}, RunEnd::ControllerFailed, false},
        FaultCase{"LostProductCodeAnswer", DeviceKind::G, {Lose(cmd::kReadInfo, 1, 0)}, RunEnd::ImageRefused, false},
        FaultCase{"UfwEraseNeverConfirmed", DeviceKind::U, {Lose(cmd::kErase, 1, 0)}, RunEnd::ControllerFailed, true},
        FaultCase{"UfwUnpluggedDuringVerification", DeviceKind::U, {LeaveAt(cmd::kUfwChecksum)},
                  RunEnd::ControllerFailed, true},
        FaultCase{"UfwChunkLost", DeviceKind::U, {Lose(cmd::kWriteImage, 2)}, RunEnd::ControllerFailed, true},
        FaultCase{"NeverComesBackAfterSwitch", DeviceKind::E, {{.kind = SimFaultKind::NeverReturn}},
                  RunEnd::NotReturned, false},
        FaultCase{"UfwSwitchNeverComesBack", DeviceKind::A, {{.kind = SimFaultKind::NeverReturn}},
                  RunEnd::NotReturned, false},
        FaultCase{"ComesBackAsAnotherIdentity", DeviceKind::E,
                  {{.kind = SimFaultKind::ReturnAs, .vendorId = 0x7A03, .productId = 0x4103}},
                  RunEnd::NotReturned, false},
        FaultCase{"PidMismatch", DeviceKind::C, {}, RunEnd::ImageRefused, false, 0x4105},
        FaultCase{"FileShorterThanPayload", DeviceKind::C, {}, RunEnd::ImageRefused, false, 0, -10},
        FaultCase{"FileLongerThanPayload", DeviceKind::G, {}, RunEnd::ImageRefused, false, 0, +7},
        FaultCase{"EmptyPayload", DeviceKind::D, {}, RunEnd::ImageRefused, false, 0, 0, 0},
        FaultCase{"UfwShortFile", DeviceKind::U, {}, RunEnd::ImageRefused, false, 0, -1},
        FaultCase{"UfwZeroBlockSize", DeviceKind::U, {}, RunEnd::ControllerFailed, false, 0, 0, std::nullopt, std::nullopt,
                  0u},
        FaultCase{"UfwDataOffsetPastPayload", DeviceKind::U, {}, RunEnd::ControllerFailed, false, 0, 0, std::nullopt, 6000u}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace zarvo
