// How often a chunk goes out: up to five times in the chunked update, once in
// the block update, never again once the controller has gone; the count of
// tries starts afresh with every chunk.
#include <gtest/gtest.h>

#include "support/DialogRig.h"
#include "support/ImageFiles.h"

namespace zarvo {
namespace {

using test::CDialogRig;
using test::LoaderHeader;
using test::MakePayload;
using test::CTempImage;

SimFault Lose(int nth, int count) {
  return {.kind = SimFaultKind::LoseAnswer, .nth = nth, .command = cmd::kWriteImage, .count = count};
}
SimFault Refuse(int nth) { return {.kind = SimFaultKind::ErrorStatus, .nth = nth, .command = cmd::kWriteImage}; }
SimFault Leave(int nth) { return {.kind = SimFaultKind::LeaveBus, .nth = nth, .command = cmd::kWriteImage}; }

struct RetryRow {
  const char* name;
  DeviceKind kind;
  std::vector<SimFault> faults;  // counted over the write frames, the first is 1
  RunEnd end;
  std::size_t frames;  // write frames the controller received
  const char* reason = "";
};

class ChunkRetry : public ::testing::TestWithParam<RetryRow> {};

TEST_P(ChunkRetry, SendsEachChunkAsOftenAsItsSequenceAllows) {
  const RetryRow& row = GetParam();
  SimControllerConfig config = SimControllerConfig::ForKind(row.kind);
  config.faults = row.faults;
  CDialogRig rig({config});
  const bool ufw = row.kind == DeviceKind::U;
  // 500 bytes: 11 chunks at 0x08014000. 6000 bytes: 120 chunks after the
  // UFW loader's data offset of 0x200.
  const auto payload = MakePayload(ufw ? 6000 : 500);
  CTempImage image(LoaderHeader(ufw ? kUfwImagePid : 0x4102, static_cast<std::uint32_t>(payload.size())), payload);
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.dlg->OnUpdate();
  const auto result = rig.RunToResult();
  ASSERT_TRUE(result) << rig.Controller().DescribeLog();
  EXPECT_EQ(result->end, row.end) << result->reason;
  EXPECT_NE(result->reason.find(row.reason), std::string::npos) << result->reason;
  EXPECT_EQ(rig.Controller().CountReceived(cmd::kWriteImage), row.frames) << rig.Controller().DescribeLog();
  if (row.end == RunEnd::Success) {
    // A chunk sent again went to the same address with the same bytes.
    const auto written = rig.Controller().ReadMemory(0x08014000, payload.size());
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, payload);
  } else {
    // Nothing that makes the image final went out.
    EXPECT_EQ(rig.Controller().CountReceived(cmd::kUfwSaveHead), 0u);
    EXPECT_EQ(rig.Controller().CountReceived(cmd::kWriteData), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ChunkRetry,
    ::testing::Values(
        RetryRow{"ChunkedFifthTryTakes", DeviceKind::C, {Lose(2, 4)}, RunEnd::Success, 11 + 4},
        RetryRow{"ChunkedTriesAfreshForEveryChunk", DeviceKind::C, {Lose(2, 4), Lose(7, 4)}, RunEnd::Success,
                 11 + 8},
        RetryRow{"ChunkedRefusalGoesAgain", DeviceKind::C, {Refuse(2)}, RunEnd::Success, 11 + 1},
        RetryRow{"ChunkedEndsAfterFiveTries", DeviceKind::C, {Lose(2, 5)}, RunEnd::NoAnswer, 1 + 5,
                 "no answer to chunk 1 at 0x0801402E"},
        RetryRow{"ChunkedNothingAgainOnceGone", DeviceKind::C, {Leave(2)}, RunEnd::Gone, 2,
                 "unplugged during chunk 1 at 0x0801402E"},
        RetryRow{"BlockEndsAtTheFirstLostAnswer", DeviceKind::U, {Lose(2, 1)}, RunEnd::NoAnswer, 2,
                 "no answer to chunk 1 at offset 46"},
        RetryRow{"BlockEndsAtTheFirstRefusal", DeviceKind::U, {Refuse(2)}, RunEnd::ControllerRefused, 2,
                 "refused chunk 1 at offset 46"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace zarvo
