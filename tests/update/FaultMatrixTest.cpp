// Every failure ends within its bound, leaves the flash as it should, and a
// second run on a healthy controller then succeeds.
#include <gtest/gtest.h>

#include "support/DialogRig.h"
#include "support/ImageFiles.h"
#include "ui/FailureTexts.h"
#include "ui/Texts.h"

namespace zarvo {
namespace {

using test::CDialogRig;
using test::LoaderHeader;
using test::MakePayload;
using test::CTempImage;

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
  bool versionWordWritten = false;  // the run got past the transfer
  const char* reason = "";          // what the reason must say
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
bool Untouched(CSimController& c, const SimControllerConfig& before) {
  CSimController fresh(before);
  return c.Flash().Bytes() == fresh.Flash().Bytes() && c.UfwArea().Bytes() == fresh.UfwArea().Bytes();
}

// The controller is not on the bus when the run ends.
bool IsAbsent(const FaultCase& c) {
  for (const SimFault& fault : c.faults)
    if (fault.kind == SimFaultKind::NeverReturn) return true;
  return false;
}

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, EndsWithinItsBoundAndASecondRunSucceeds) {
  const FaultCase& c = GetParam();
  SimControllerConfig config = SimControllerConfig::ForKind(c.kind);
  if (c.ufwDataOffset) config.ufwDataOffset = *c.ufwDataOffset;
  if (c.ufwBlockSize) config.ufwBlockSize = *c.ufwBlockSize;
  const SimControllerConfig pristine = config;
  config.faults = c.faults;
  CDialogRig rig({config});
  const std::uint32_t pid = c.imagePid ? c.imagePid : RightPid(c.kind);
  // UFW images carry more than the loader's data offset and a whole head.
  const std::uint32_t goodSize = RightPid(c.kind) == kUfwImagePid ? 6000 : 500;
  const std::uint32_t fileContent = c.fileContent.value_or(goodSize);
  CTempImage bad(LoaderHeader(pid, fileContent), MakePayload(fileContent), c.sizeChange);

  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(bad.Path()));
  const Millis start = rig.clock.Now();
  rig.dlg->OnUpdate();
  const auto result = rig.RunToResult(120000);
  ASSERT_TRUE(result) << "the run never ended\n" << rig.Controller().DescribeLog();
  EXPECT_EQ(result->end, c.end) << result->reason << "\n" << rig.Controller().DescribeLog();
  EXPECT_NE(result->reason.find(c.reason), std::string::npos) << result->reason;
  EXPECT_LT(rig.clock.Now() - start, 70000u);
  if (!c.erased) {
    EXPECT_TRUE(Untouched(rig.Controller(), pristine)) << rig.Controller().DescribeLog();
  }
  // A failed run ends with one box that says so, in the window's caption,
  // and with text 16 when the controller is left in its loader; then "Open"
  // is back and "Update" follows the controller's presence.
  ASSERT_EQ(rig.window.messages.size(), 1u);
  const std::string& box = rig.window.messages.front();
  EXPECT_EQ(box.rfind(LoadUiText(7) + "\n\n", 0), 0u) << box;
  EXPECT_EQ(rig.window.captions.front(), LoadUiText(kTextTitle));
  // The reset hint only for a controller known to be in a loader: not for
  // one that never came back.
  const bool leftInLoader = ControllerOf(c.kind).mode != DeviceMode::Application ||
                            (rig.bus.IsPresent(0) && rig.Controller().Role() == SimRole::Loader);
  EXPECT_EQ(box.find(LoadResetHint()) != std::string::npos, leftInLoader) << box;
  EXPECT_TRUE(rig.window.atEnd.openEnabled);
  EXPECT_EQ(rig.window.atEnd.updateEnabled, c.end != RunEnd::Gone && !IsAbsent(c)) << box;
  EXPECT_FALSE(rig.window.atEnd.labelShown);
  EXPECT_EQ(rig.dlg->State().updateBusy, 0);

  // A healthy controller and a good image: the same dialog now succeeds.
  rig.bus.WithController(0, [](CSimController& controller) { controller.ClearFaults(); });
  if (rig.bus.IsPresent(0)) rig.bus.Unplug(0);
  rig.bus.PlugIn(0);
  // A loader that comes back while autoUpdateOnLoader is set is updated at
  // once with the open image; let that run and the restart after it settle.
  rig.Settle(6000);
  CTempImage good(LoaderHeader(RightPid(c.kind), goodSize), MakePayload(goodSize, 2));
  ASSERT_TRUE(rig.dlg->OpenImage(good.Path()));
  rig.window.ClearOps();
  rig.dlg->OnUpdate();
  const auto second = rig.RunToResult(120000);
  ASSERT_TRUE(second);
  if (c.ufwBlockSize || c.ufwDataOffset) {
    // The loader's own layout stays unusable: refused again, nothing erased.
    EXPECT_EQ(second->end, RunEnd::ImageRefused);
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
        FaultCase{.name = "LostEraseAnswers", .kind = DeviceKind::C, .faults = {Lose(cmd::kErase, 1, 0)},
                  .end = RunEnd::NoAnswer, .erased = true, .reason = "no answer to the erase of 500 bytes at 0x"},
        FaultCase{.name = "LostChunkAnswers", .kind = DeviceKind::C, .faults = {Lose(cmd::kWriteImage, 3, 0)},
                  .end = RunEnd::NoAnswer, .erased = true, .reason = "no answer to chunk 2 at 0x0801405C"},
        FaultCase{.name = "WrongStatusOnWrite", .kind = DeviceKind::D, .faults = {Status(cmd::kWriteImage)},
                  .end = RunEnd::ControllerRefused, .erased = true,
                  .reason = "the loader refused chunk 0 at 0x08014000 (status 0x00EE)"},
        FaultCase{.name = "WrongEchoOnErase", .kind = DeviceKind::G, .faults = {Echo(cmd::kErase)},
                  .end = RunEnd::BadAnswer, .erased = true, .reason = "for another command (5)"},
        FaultCase{.name = "LostVersionWordAnswer", .kind = DeviceKind::C, .faults = {Lose(cmd::kWriteData, 1, 0)},
                  .end = RunEnd::NoAnswer, .erased = true, .versionWordWritten = true,
                  .reason = "no answer to the version word at 0x01017040"},
        FaultCase{.name = "UnpluggedDuringErase", .kind = DeviceKind::C, .faults = {LeaveAt(cmd::kErase)},
                  .end = RunEnd::Gone, .erased = true, .reason = "the controller was unplugged during the erase"},
        FaultCase{.name = "UnpluggedDuringTransfer", .kind = DeviceKind::C, .faults = {LeaveAt(cmd::kWriteImage, 4)},
                  .end = RunEnd::Gone, .erased = true, .reason = "the controller was unplugged during chunk 3 at"},
        FaultCase{.name = "UfwUnpluggedDuringBlockErase", .kind = DeviceKind::U, .faults = {LeaveAt(cmd::kErase)},
                  .end = RunEnd::Gone, .erased = true, .reason = "unplugged during the erase of block 0"},
        FaultCase{.name = "UfwLayoutLost", .kind = DeviceKind::U, .faults = {Lose(cmd::kUfwLayout)},
                  .end = RunEnd::NoAnswer, .erased = false, .reason = "no answer to the layout query"},
        FaultCase{.name = "LostProductCodeAnswer", .kind = DeviceKind::G, .faults = {Lose(cmd::kReadInfo, 1, 0)},
                  .end = RunEnd::ImageRefused, .erased = false, .reason = "the loader is 0x0000"},
        FaultCase{.name = "UfwEraseNeverConfirmed", .kind = DeviceKind::U, .faults = {Lose(cmd::kErase, 1, 0)},
                  .end = RunEnd::NoAnswer, .erased = true, .reason = "no answer to the erase of block 0"},
        FaultCase{.name = "UfwUnpluggedDuringVerification", .kind = DeviceKind::U,
                  .faults = {LeaveAt(cmd::kUfwChecksum)}, .end = RunEnd::Gone, .erased = true,
                  .reason = "unplugged during the checksum command"},
        FaultCase{.name = "UfwChunkLost", .kind = DeviceKind::U, .faults = {Lose(cmd::kWriteImage, 2)},
                  .end = RunEnd::NoAnswer, .erased = true, .reason = "no answer to chunk 1 at offset 46"},
        FaultCase{.name = "NeverComesBackAfterSwitch", .kind = DeviceKind::E,
                  .faults = {{.kind = SimFaultKind::NeverReturn}}, .end = RunEnd::NotReturned, .erased = false,
                  .reason = "did not come back"},
        FaultCase{.name = "UfwSwitchNeverComesBack", .kind = DeviceKind::A,
                  .faults = {{.kind = SimFaultKind::NeverReturn}}, .end = RunEnd::NotReturned, .erased = false,
                  .reason = "did not come back"},
        FaultCase{.name = "ComesBackAsAnotherIdentity", .kind = DeviceKind::E,
                  .faults = {{.kind = SimFaultKind::ReturnAs, .vendorId = 0x7A03, .productId = 0x4103}},
                  .end = RunEnd::NotReturned, .erased = false, .reason = "did not come back"},
        FaultCase{.name = "PidMismatch", .kind = DeviceKind::C, .end = RunEnd::ImageRefused, .erased = false,
                  .imagePid = 0x4105, .reason = "made for product 0x4105, the loader is 0x4102"},
        FaultCase{.name = "FileShorterThanPayload", .kind = DeviceKind::C, .end = RunEnd::ImageRefused,
                  .erased = false, .sizeChange = -10, .reason = "is shorter than 28 + fileContent"},
        FaultCase{.name = "EmptyPayload", .kind = DeviceKind::D, .end = RunEnd::ImageRefused, .erased = false,
                  .fileContent = 0, .reason = "empty payload"},
        FaultCase{.name = "UfwShortFile", .kind = DeviceKind::U, .end = RunEnd::ImageRefused, .erased = false,
                  .sizeChange = -1, .reason = "is shorter than 28 + fileContent"},
        FaultCase{.name = "UfwZeroBlockSize", .kind = DeviceKind::U, .end = RunEnd::ImageRefused, .erased = false,
                  .ufwBlockSize = 0u, .reason = "block size 0"},
        FaultCase{.name = "UfwDataOffsetPastPayload", .kind = DeviceKind::U, .end = RunEnd::ImageRefused,
                  .erased = false, .ufwDataOffset = 6000u, .reason = "cannot take a payload of 6000 bytes"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace zarvo
