// A wrong image in the controller with a success message must be impossible:
// two programs on one controller, an image file rewritten or grown during the
// run, an erase that does not cover what is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "image/ImageChecks.h"
#include "support/DialogRig.h"
#include "support/ImageFiles.h"
#include "ui/FailureTexts.h"
#include "update/Preflight.h"

namespace zarvo {
namespace {

using test::CDialogRig;
using test::LoaderHeader;
using test::MakePayload;
using test::CTempImage;

bool PayloadInFlash(CSimController& controller, const std::vector<std::uint8_t>& payload) {
  const auto written = controller.ReadMemory(0x08014000, payload.size());
  return written && *written == payload;
}

TEST(OneProgramPerController, ASecondDialogSendsNothingWhileTheFirstRuns) {
  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::C)});
  const auto payload = MakePayload(8000);
  CTempImage image(LoaderHeader(0x4102, 8000), payload);
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));

  // Another program on the same machine: its own dialog on the same bus.
  test::CRecordingWindow otherWindow;
  test::CFixedChooser otherChooser;
  CUpdateDlg other(rig.bus, rig.clock, otherWindow, otherChooser, &otherWindow);
  std::size_t framesBefore = 0;
  std::size_t framesAfter = 0;
  bool tried = false;
  rig.window.onProgress = [&](int percent) {
    if (percent < 10 || tried) return;
    tried = true;
    framesBefore = rig.Controller().CountReceived(cmd::kReadInfo) + rig.Controller().CountReceived(cmd::kErase);
    other.OnInitDialog();
    ASSERT_TRUE(other.OpenImage(image.Path()));
    other.OnUpdate();
    framesAfter = rig.Controller().CountReceived(cmd::kReadInfo) + rig.Controller().CountReceived(cmd::kErase);
  };
  rig.dlg->OnUpdate();
  const auto result = rig.RunToResult();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->Ok()) << result->reason;
  EXPECT_TRUE(PayloadInFlash(rig.Controller(), payload));

  ASSERT_TRUE(tried);
  EXPECT_EQ(framesAfter, framesBefore) << "the second program asked nothing";
  EXPECT_EQ(otherWindow.edits[static_cast<int>(Edit::DeviceVersion)], LoadBusyText());
  EXPECT_FALSE(otherWindow.updateEnabled);
  ASSERT_EQ(otherWindow.Results().size(), 1u);
  EXPECT_EQ(otherWindow.Results()[0].end, RunEnd::Busy);

  // Once the first run has ended, the controller is free again.
  rig.Settle(3000);
  other.OnDeviceEvents({DeviceEvent::Arrival});
  EXPECT_FALSE(other.State().controllerBusy);
  other.Close();
}

// Rewrites the payload of the image in place, as another program would;
// false when the system does not let it.
bool RewritePayload(const std::string& path, std::uint8_t value) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return false;
  file.seekp(kHeaderSize + 4000);
  const std::vector<char> bytes(2000, static_cast<char>(value));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.flush();
  return static_cast<bool>(file);
}

TEST(BytesShownAreBytesWritten, AnImageRewrittenDuringTheRunIsNeverMadeFinal) {
  for (DeviceKind kind : {DeviceKind::C, DeviceKind::U}) {
    SCOPED_TRACE(ControllerOf(kind).name);
    CDialogRig rig({SimControllerConfig::ForKind(kind)});
    const std::uint32_t pid = kind == DeviceKind::U ? kUfwImagePid : 0x4102;
    CTempImage image(LoaderHeader(pid, 8000), MakePayload(8000));
    rig.dlg->OnInitDialog();
    ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
    bool tried = false;
    bool rewritten = false;
    rig.window.onProgress = [&](int percent) {
      if (percent < 10 || tried) return;
      tried = true;
      rewritten = RewritePayload(image.Path(), 0x5A);
    };
    const std::uint32_t versionBefore = rig.Controller().VersionWord();
    rig.dlg->OnUpdate();
    const auto result = rig.RunToResult();
    ASSERT_TRUE(result);
#ifdef _WIN32
    // The open image denies writers there: the bytes cannot change.
    EXPECT_FALSE(rewritten);
    EXPECT_TRUE(result->Ok()) << result->reason;
    continue;
#endif
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(result->end, RunEnd::FileProblem);
    EXPECT_EQ(result->reason, kImageChangedReason);
    // Nothing that makes the image final went out.
    EXPECT_EQ(rig.Controller().CountReceived(cmd::kWriteData), 0u);
    EXPECT_EQ(rig.Controller().CountReceived(cmd::kUfwSaveHead), 0u);
    EXPECT_EQ(rig.Controller().CountReceived(cmd::kFinish), 0u);
    EXPECT_EQ(rig.Controller().VersionWord(), versionBefore);
    ASSERT_EQ(rig.window.messages.size(), 1u);
    EXPECT_NE(rig.window.messages[0].find(LoadFailureReason(FailureReason::FileChanged)), std::string::npos);

    // The file as it is now, opened again (and shown again): a second run succeeds.
    ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
    rig.window.ClearOps();
    rig.dlg->OnUpdate();
    const auto second = rig.RunToResult();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->Ok()) << second->reason;
  }
}

TEST(BytesShownAreBytesWritten, AFileThatGrowsDuringTheRunChangesNothing) {
  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::C)});
  const auto payload = MakePayload(8000);
  CTempImage image(LoaderHeader(0x4102, 8000), payload);
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  bool grown = false;
  rig.window.onProgress = [&](int percent) {
    if (percent < 10 || grown) return;
    grown = true;
    std::ofstream(image.Path(), std::ios::binary | std::ios::app) << std::string(100, 'x');
  };
  rig.dlg->OnUpdate();
  const auto result = rig.RunToResult();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->Ok()) << result->reason;
  EXPECT_TRUE(PayloadInFlash(rig.Controller(), payload));
}

TEST(EraseCoversWhatIsWritten, AnImageThatErasesElsewhereIsRefusedBeforeTheErase) {
  EXPECT_EQ(EraseRangeProblem(LoaderHeader(0x4102, 100)), std::nullopt);
  qv_firmware_header elsewhere = LoaderHeader(0x4102, 8192);
  elsewhere.eraseAddress = 0x08000000;
  EXPECT_NE(EraseRangeProblem(elsewhere).value().English().find("not at 0x08014000"), std::string::npos);
  qv_firmware_header wraps = LoaderHeader(0x4102, 0xFFFFFF00u);
  EXPECT_NE(EraseRangeProblem(wraps).value().English().find("past the end of the address space"), std::string::npos);
  qv_firmware_header ufw = LoaderHeader(kUfwImagePid, 100);
  ufw.eraseAddress = 0;  // the block update erases by block: not its business
  EXPECT_EQ(EraseRangeProblem(ufw), std::nullopt);

  CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::D)});
  qv_firmware_header header = LoaderHeader(0x4103, 8192);
  header.eraseAddress = 0x08000000;
  CTempImage image(header, MakePayload(8192));
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.dlg->OnUpdate();
  const auto result = rig.RunToResult();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->end, RunEnd::ImageRefused);
  EXPECT_EQ(result->refusal, ImageRefusal::EraseMismatch);
  EXPECT_EQ(rig.Controller().CountReceived(cmd::kErase), 0u);
}

}  // namespace
}  // namespace zarvo
