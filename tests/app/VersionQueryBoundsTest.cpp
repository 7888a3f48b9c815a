// The version query's bounds, on the scripted device: reports that are not the
// answer, a device that goes, a device that never answers.
#include <gtest/gtest.h>

#include "app/UpdateDlg.h"
#include "support/FakeHid.h"
#include "support/RecordingWindow.h"

namespace zarvo {
namespace {

using test::ReadStep;

struct BoundCase {
  const char* name;
  std::uint16_t productId;  // 0x4101 KindA, 0x4104 KindE
  std::vector<ReadStep> reads;
  std::uint32_t deviceVersion;
  std::size_t maxReads;
};

TEST(VersionQueryBounds, EndsWithAVersionOrWithinItsBound) {
  std::vector<ReadStep> strays(15, test::Report({0x01, 0x80, 0x80, 0x80, 0x80}));
  std::vector<ReadStep> straysThenAnswer = strays;
  const ReadStep answer = test::Report({0x66, 0xA5, 0x41, 0x07, 0x00, 0x02, 0x01});
  straysThenAnswer.push_back(answer);
  // Reports that come at once take no time: only their count ends the query
  // before the answer behind them.
  std::vector<ReadStep> moreStraysThanTheBound(kVersionQueryReports + 1, strays.front());
  moreStraysThanTheBound.push_back(answer);
  const BoundCase cases[] = {
      {"KindA answer after a stream of pad reports", 0x4101, straysThenAnswer, 258, 16},
      {"KindA answer behind more pad reports than the bound", 0x4101, moreStraysThanTheBound, kNoVersion,
       static_cast<std::size_t>(kVersionQueryReports)},
      {"KindA answer of another product", 0x4101, {test::Report({0x66, 0xA5, 0x41, 0x08, 0, 2, 1})}, kNoVersion, 1},
      {"KindA that goes", 0x4101, {test::Timeout(), test::Gone()}, kNoVersion, 2},
      {"KindA that never answers", 0x4101, {}, kNoVersion, 10},
      {"KindE that goes", 0x4104, {test::Gone()}, kNoVersion, 1},
      {"KindE that never answers", 0x4104, {}, kNoVersion, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CVirtualClock clock;
    test::CFakeBackend backend(clock);
    backend.interfaces = {{"fake:0", static_cast<std::uint16_t>(c.productId == 0x4101 ? 0x7A01 : 0x7A04), c.productId}};
    backend.state->reads.assign(c.reads.begin(), c.reads.end());
    test::CRecordingWindow window;
    test::CFixedChooser chooser;
    CUpdateDlg dlg(backend, clock, window, chooser);
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.State().deviceVersion, c.deviceVersion);
    EXPECT_LE(backend.state->readTimeouts.size(), c.maxReads);
    EXPECT_LE(clock.Now(), kVersionQueryTime);
  }
}

}  // namespace
}  // namespace zarvo
