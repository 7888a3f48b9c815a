#include <gtest/gtest.h>

#include "support/EnglishSentence.h"
#include "support/ImageFiles.h"
#include "support/LocaleScope.h"
#include "ui/Catalogue.h"
#include "ui/FailureTexts.h"
#include "ui/QuestionTexts.h"
#include "ui/Texts.h"
#include "update/Outcomes.h"
#include "update/Preflight.h"
#include "update/RunTexts.h"

namespace zarvo {
namespace {

// Every message the build compiled in has a translation that a translator
// has settled, with the same placeholders: a translation that drops or
// misspells one shows "{secnds}" to the user or loses a number.
TEST(Catalogue, EveryMessageTranslatedWithItsPlaceholders) {
  const auto entries = CatalogueOf(kLanguageChinesePrc);
  ASSERT_FALSE(entries.empty());
  for (const CatalogueEntry& entry : entries) {
    SCOPED_TRACE(std::string(entry.message));
    EXPECT_FALSE(entry.translation.empty());
    EXPECT_FALSE(entry.fuzzy);
    EXPECT_EQ(PlaceholdersOf(entry.translation), PlaceholdersOf(entry.message));
  }
}

using test::HasEnglishSentence;

// What the faces show of ours, every variant: a message whose key in the code
// differs from the catalogue's, or that the build lost, shows up English.
TEST(Catalogue, ChineseTextsHoldNoEnglishSentence) {
  CLocaleScope scope("zh_CN.UTF-8");
  std::vector<std::string> texts{LoadBusyText(), LoadResetHint(), LoadStopQuestion(), UsualCodeQuestion(0x4102, 0x4105),
                                 WaitingForLoaderText(5), BytesAfterImageNotice(1), BytesAfterImageNotice(7),
                                 AccessDeniedMessage("/dev/hidraw3", ""),
                                 AccessDeniedMessage("/dev/hidraw3", "70-zarvo-controllers.rules").substr(0, 200),
                                 RetryStatusText({.chunk = 3, .address = 0x08004000, .attempt = 1, .attempts = 3})};
  for (int r = 0; r <= static_cast<int>(kLastFailureReason); ++r) {
    texts.push_back(FailureMessage(static_cast<FailureReason>(r), true));
    texts.push_back(FailureMessage(static_cast<FailureReason>(r), false));
  }
  for (int s = 0; s <= static_cast<int>(RunState::Stopped); ++s)
    texts.push_back(RunStatusText(static_cast<RunState>(s), 40, 12));
  for (const auto holds : {ControllerHolds::Unchanged, ControllerHolds::LoaderIntact, ControllerHolds::LoaderErased,
                           ControllerHolds::NewImage, ControllerHolds::Unknown}) {
    texts.push_back(HoldsText(holds));
    texts.push_back(VersionBoxText(holds, false));
    texts.push_back(VersionBoxText(holds, true));
  }
  using Unconfirmed = RunResult::Unconfirmed;
  for (const RunEnd end : {RunEnd::Success, RunEnd::NotConfirmed, RunEnd::ImageRefused, RunEnd::Gone, RunEnd::Stopped})
    for (const Unconfirmed u : {Unconfirmed::No, Unconfirmed::NotBack, Unconfirmed::BackInLoader,
                                Unconfirmed::NoVersion, Unconfirmed::OtherVersion}) {
      RunResult result{end, {}};
      result.unconfirmed = u;
      result.versionAfter = u == Unconfirmed::OtherVersion || end == RunEnd::Success ? "v2.05" : "";
      result.systemReason = "EIO";
      texts.push_back(EndStatusText(result));
      texts.push_back(FailureDetails(result));
    }
  // The chain of a failed exchange, every way an exchange fails.
  for (const Exchange exchange : {Exchange::NoAnswer, Exchange::Refused, Exchange::OtherCommand, Exchange::NotAFrame,
                                  Exchange::Gone, Exchange::NotSent})
    texts.push_back(FailureDetails(FailedExchange({.exchange = exchange, .status = 0xEE, .echo = 3},
                                                  {TrMark("chunk {chunk} at {address}"), {{"chunk", "5"}}})));
  // An image refused at "Open" and at "Update", as its box says why.
  qv_firmware_header erasesElsewhere = test::LoaderHeader(0x4102, 100);
  erasesElsewhere.eraseAddress = 0x08000000;
  const std::optional<RunResult> refusals[] = {
      ImageCheckAtOpen(test::LoaderHeader(0x4102, 100), 10), ImageCheckAtOpen(test::LoaderHeader(0x4102, 0), 28),
      ImageCheckAtOpen(test::LoaderHeader(0x4102, 100), 50), ImageCheckAtOpen(erasesElsewhere, 128),
      PreflightCheck({.kind = DeviceKind::A, .header = test::LoaderHeader(0x4102, 100), .fileSize = 128}),
      UsualCodeRefusal(DeviceKind::E, test::LoaderHeader(0x4105, 100), 0x4104)};
  for (const auto& refusal : refusals) {
    ASSERT_TRUE(refusal);
    texts.push_back(ReasonText(*refusal));
    texts.push_back(FailureDetails(*refusal));
  }
  for (const std::string& text : texts) EXPECT_FALSE(HasEnglishSentence(text)) << text;
}

TEST(Catalogue, FollowsTheLanguageOfTheTexts) {
  const std::string message = "The controller stopped answering.";
  const std::pair<const char*, std::string> rows[] = {
      {"zh_CN.UTF-8", "手柄没有响应。"},
      {"zh_TW.UTF-8", message},
      {"en_US.UTF-8", message},
      {nullptr, message},
  };
  for (const auto& [locale, expected] : rows) {
    SCOPED_TRACE(locale ? locale : "(unset)");
    CLocaleScope scope(locale);
    EXPECT_EQ(Tr(message), expected);
    EXPECT_EQ(LoadFailureReason(FailureReason::NoAnswer), expected);
    // A message the catalogue lacks stays as it is written.
    EXPECT_EQ(Tr("no such message {x}", {{"x", "1"}}), "no such message 1");
  }
}

TEST(Catalogue, PlaceholdersFilledWhereTheTranslationPutsThem) {
  struct Row {
    const char* text;
    const char* filled;
  };
  const Row rows[] = {
      {"{b} before {a}", "2 before 1"},
      {"{a}{a}", "11"},
      {"{missing} stays", "{missing} stays"},
      // Not placeholders: no name, a name that does not start with a letter, blanks, no closing brace.
      {"{} {1} { a} {a", "{} {1} { a} {a"},
  };
  for (const Row& row : rows) EXPECT_EQ(FillPlaceholders(row.text, {{"a", "1"}, {"b", "2"}}), row.filled) << row.text;
  // A value is never read as a placeholder itself.
  EXPECT_EQ(FillPlaceholders("{a}", {{"a", "{b}"}, {"b", "x"}}), "{b}");
  EXPECT_EQ(PlaceholdersOf("{seconds} s, {percent} %, {seconds}, {} {1}"), (std::set<std::string>{"percent", "seconds"}));
}

}  // namespace
}  // namespace zarvo
