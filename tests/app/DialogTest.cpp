// The dialog's start-up, the version query of every identity, "Open", and
// what the offer to finish a cut-short run leaves open when it cannot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/CutShortOffer.h"
#include "image/VersionText.h"
#include "protocol/Protocol.h"
#include "support/DialogRig.h"
#include "support/ImageFiles.h"
#include "ui/FailureTexts.h"
#include "ui/Texts.h"
#include "wire/Crc.h"

namespace zarvo {
namespace {

using test::CDialogRig;
using test::LoaderHeader;
using test::MakePayload;
using test::CTempImage;

// Identity defaults with a chosen version word and beta. The version counts hundredths, so the
// default 258 reads "v2.58" on the identities that show a dotted version.
SimControllerConfig Config(DeviceKind kind, std::uint16_t version = 258, std::uint16_t beta = 0) {
  SimControllerConfig c = SimControllerConfig::ForKind(kind);
  c.version = version;
  c.beta = beta;
  return c;
}

TEST(DialogStart, NoControllerAttached) {
  CDialogRig rig;
  rig.dlg->OnInitDialog();
  // The window's operations are compared as one list, so an extra, missing or reordered call fails
  // the test, not just a wrong final state.
  EXPECT_EQ(rig.window.Ops(), (std::vector<std::string>{"hide label", "progress 0", "disable Update",
                                                         "title Zarvo v1.02"}));
  EXPECT_TRUE(rig.window.openEnabled);
  EXPECT_EQ(rig.dlg->State().deviceVersion, kNoVersion);
  for (const auto& edit : rig.window.edits) EXPECT_EQ(edit, "");
}

TEST(DialogStart, ControllerWhoseVersionIsRead) {
  CDialogRig rig({Config(DeviceKind::C, 258, 3)});
  rig.dlg->OnInitDialog();
  EXPECT_EQ(rig.window.Ops(), (std::vector<std::string>{"hide label", "progress 0", "text 3 v2.58 beta3",
                                                         "enable Update", "title Zarvo v1.02"}));
  // The beta sits in the upper 16 bits and the version in the lower: beta 3 and version 258
  // (0x0102) give 0x00030102.
  EXPECT_EQ(rig.dlg->State().deviceVersion, 0x00030102u);
}

TEST(DialogStart, SilentControllerEndsTheQueryWithoutAVersion) {
  SimControllerConfig c = Config(DeviceKind::E);
  // No command is named and the count is 0, so the loss covers the whole query and not one answer
  // of it. The query has to give up by itself.
  c.faults.push_back({.kind = SimFaultKind::LoseAnswer, .count = 0});
  CDialogRig rig({c});
  const Millis start = rig.clock.Now();
  rig.dlg->OnInitDialog();
  EXPECT_LE(rig.clock.Now() - start, 3000u);  // bounded: about ten reads
  EXPECT_EQ(rig.dlg->State().deviceVersion, kNoVersion);
  // "Update" keeps the enabled state the template gives it.
  EXPECT_EQ(rig.window.Ops(), (std::vector<std::string>{"hide label", "progress 0", "wait cursor", "normal cursor",
                                                        "title Zarvo v1.02"}));
  EXPECT_TRUE(rig.window.updateEnabled);
}

// One identity and what its version query must leave behind: the edit's text, the number kept for
// later comparison and the auto-update flag. Text and number are listed apart because they can
// differ for the same controller.
struct QueryCase {
  const char* name;
  SimControllerConfig controller;
  std::string text;  // what the version edit shows
  std::uint32_t deviceVersion;
  int autoUpdateOnLoader;
};

// A loader that reports another product code than its family's own, which lets a row separate what
// follows from the identity from what follows from the code.
SimControllerConfig WithCode(DeviceKind kind, std::uint32_t code, std::uint16_t version) {
  SimControllerConfig c = Config(kind, version);
  c.productCode = code;
  return c;
}

TEST(VersionQuery, EveryIdentity) {
  // The beta is shown in hexadecimal, so 0x12 reads "beta12", yet the number kept for KindB stays
  // 258 without it. 0xFFFF is still formatted as read (65535 becomes "v655.35") and only the kept
  // number turns into 0. The auto-update flag is 1 for KindB, KindE and KindF, and 0 for KindA and
  // the rows that query a loader.
  const QueryCase cases[] = {
      {"KindA shows a plain number", Config(DeviceKind::A, 258), "258", 258, 0},
      {"KindB with beta", Config(DeviceKind::B, 258, 0x12), "v2.58 beta12", 258, 1},
      {"KindE", Config(DeviceKind::E, 258), "v2.58", 258, 1},
      {"KindF 0xFFFF maps to 0 after the text", Config(DeviceKind::F, 0xFFFF), "v655.35", 0, 1},
      {"KindA 0xFFFF", Config(DeviceKind::A, 0xFFFF), "65535", 0, 0},
      {"KindD", Config(DeviceKind::D, 101), "v1.01", 101, 0},
      {"loader at the other address set", WithCode(DeviceKind::G, 0x4108, 300), "v3.00", 300, 0},
      {"loader of an unknown product", WithCode(DeviceKind::C, 0x1234, 777), "v7.77", 777, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each row keeps the flag and version of one identity from carrying over into
    // the next.
    CDialogRig rig({c.controller});
    rig.dlg->OnInitDialog();
    EXPECT_EQ(rig.window.edits[static_cast<int>(Edit::DeviceVersion)], c.text);
    EXPECT_EQ(rig.dlg->State().deviceVersion, c.deviceVersion);
    EXPECT_EQ(rig.dlg->State().autoUpdateOnLoader, c.autoUpdateOnLoader);
    EXPECT_TRUE(rig.window.updateEnabled);
  }
}

TEST(VersionQuery, LoaderAddressSetFollowsTheProductCode) {
  CDialogRig rig({WithCode(DeviceKind::C, 0x4108, 300)});
  rig.dlg->OnInitDialog();
  // Code 0x4108 moves the image to another base, and the version address moves with it: 0x08003400
  // + 0x34 = 0x08003434. Both must change together, or the version would be read from outside the
  // image.
  EXPECT_EQ(rig.dlg->Data().writeBase, 0x08003400u);
  EXPECT_EQ(rig.dlg->Data().versionAddr, 0x08003434u);
  EXPECT_EQ(rig.dlg->State().loaderProductCode, 0x4108u);
}

TEST(VersionQuery, StrayReportsArePassedOverForKindA) {
  SimControllerConfig c = Config(DeviceKind::A, 258);
  // The stray report is tied to the version request, so it turns up while the dialog waits for
  // that answer. The query has to go on reading until the real one comes.
  c.faults.push_back({.kind = SimFaultKind::StrayReport, .command = simreq::kVersion});
  CDialogRig rig({c});
  rig.dlg->OnInitDialog();
  EXPECT_EQ(rig.window.edits[static_cast<int>(Edit::DeviceVersion)], "258");
  EXPECT_EQ(rig.Controller().CountReceived(simreq::kVersion), 1u);  // the request is not sent again
}

TEST(VersionQuery, KindUEnablesUpdateWithoutAnExchangeAndLoadersReadNothingWhileAutoUpdateIsSet) {
  CDialogRig rig({Config(DeviceKind::U)});
  // Cleared first, so that finding it set afterwards proves that the start-up enabled the button
  // and did not merely leave it alone.
  rig.window.updateEnabled = false;
  rig.dlg->OnInitDialog();
  EXPECT_TRUE(rig.window.updateEnabled);
  const auto& log = rig.Controller().Log();
  // The log is searched for any received entry instead of one command, so a request of whatever
  // kind to KindU fails here.
  EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const SimLogEntry& e) { return e.kind == SimLogKind::Received; }));

  CDialogRig loader({Config(DeviceKind::C)});
  // The flag has to be set before OnInitDialog, because the version query runs inside it. With the
  // flag set, the loader must see no memory read and the version stays unknown.
  loader.dlg->State().autoUpdateOnLoader = 1;
  loader.dlg->OnInitDialog();
  EXPECT_EQ(loader.dlg->State().deviceVersion, kNoVersion);
  EXPECT_EQ(loader.Controller().CountReceived(cmd::kReadMemory), 0u);
}

TEST(Open, ShowsPathVersionAndCrcAndKeepsTheFileOpenAtItsEnd) {
  struct Row {
    qv_firmware_header header;
    std::string version;
  };
  // Version 102 reads "v1.02", and a nonzero beta is added in hexadecimal (0x1A as "beta1a"). A
  // UFW image shows the plain number, and its beta of 3 does not appear in the text.
  const Row rows[] = {{LoaderHeader(0x4102, 100, 102, 0), "v1.02"},
                      {LoaderHeader(0x4102, 100, 102, 0x1A), "v1.02 beta1a"},
                      {LoaderHeader(kUfwImagePid, 100, 102, 3), "102"}};
  for (const auto& row : rows) {
    CDialogRig rig;
    const auto payload = MakePayload(100);
    CTempImage image(row.header, payload);
    rig.chooser.path = image.Path();
    rig.dlg->OnOpen();
    EXPECT_EQ(rig.chooser.lastFilter, LoadUiText(kTextFileType) + "(*.dat)|*.dat||");
    EXPECT_TRUE(rig.dlg->State().imageOpen);
    EXPECT_EQ(rig.window.edits[static_cast<int>(Edit::FileName)], image.Path());
    EXPECT_EQ(rig.window.edits[static_cast<int>(Edit::ImageVersion)], row.version);
    // The checksum shown covers the whole file, so the expected value is fed the encoded header
    // first and then the payload. The other order would give a different value.
    auto bytes = EncodeHeader(row.header);
    CCrc32 crc;
    crc.Update(bytes);
    crc.Update(payload);
    EXPECT_EQ(rig.window.edits[static_cast<int>(Edit::Crc)], FormatCrc32(crc.Value()));
    EXPECT_EQ(rig.dlg->State().imageVersion, row.header.version);
    EXPECT_EQ(rig.dlg->State().imageBeta, row.header.beta);
  }
}

TEST(Open, CancelClosesTheOpenImageAndUpdateThenAsksForOne) {
  CDialogRig rig({Config(DeviceKind::C)});
  CTempImage image(LoaderHeader(0x4102, 10), MakePayload(10));
  rig.dlg->OnInitDialog();
  rig.chooser.path = image.Path();
  rig.dlg->OnOpen();
  // An empty path is how the rig's chooser reports a cancelled dialog.
  rig.chooser.path.clear();
  rig.dlg->OnOpen();  // cancelled
  EXPECT_FALSE(rig.dlg->State().imageOpen);
  EXPECT_EQ(rig.window.edits[static_cast<int>(Edit::FileName)], image.Path());  // edits keep the old image
  // The edits still show the old path, so this checks that "Update" goes by the open image and not
  // by the text on screen. It asks for a file and leaves both buttons usable.
  rig.dlg->OnUpdate();
  EXPECT_EQ(rig.window.messages, (std::vector<std::string>{"请选择升级文件"}));
  EXPECT_TRUE(rig.window.updateEnabled);
  EXPECT_TRUE(rig.window.openEnabled);
}

TEST(Open, OpeningTheSameFileAgainRefreshesTheEdits) {
  CDialogRig rig;
  CTempImage image(LoaderHeader(0x4102, 10, 300), MakePayload(10));
  rig.chooser.path = image.Path();
  rig.dlg->OnOpen();
  // Drops the operations of the first open, so the list below holds those of the second alone.
  rig.window.ClearOps();
  rig.dlg->OnOpen();
  EXPECT_TRUE(rig.dlg->State().imageOpen);
  const auto ops = rig.window.Ops();
  // Three edits are rewritten even though path and contents are unchanged. Asserted, since the
  // indexing below needs the entries to exist.
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0], "text 0 " + image.Path());
  EXPECT_EQ(ops[1], "text 2 v3.00");
}

// "Open" runs the image checks that need no controller: what fails them is
// refused at once (no version, no CRC, "Update" disabled, a box that names
// the problem) and "Update" then asks for an image, sending nothing.
TEST(Open, RefusesAtOnceWhatNoControllerCouldTake) {
  // Fit in every other respect, so that only the erase address can be the cause of the refusal.
  qv_firmware_header elsewhere = LoaderHeader(0x4102, 500);
  elsewhere.eraseAddress = 0x08010000;
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;  // the box's sentence
    const char* detail;  // in its English detail
  };
  // Builds a file whose header and payload may disagree. A header for 500 bytes over a payload of
  // 400 gives 28 + 400 = 428 bytes where 28 + 500 = 528 are expected.
  const auto file = [](const qv_firmware_header& header, std::size_t payload) {
    const auto headerBytes = EncodeHeader(header);
    std::vector<std::uint8_t> bytes(headerBytes.begin(), headerBytes.end());
    const auto data = MakePayload(payload);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
  };
  const Row rows[] = {
      {"ten bytes", std::vector<std::uint8_t>(10, 0x41), "The file is too short to be a firmware image.",
       "shorter than the 28-byte header"},
      {"payload cut short", file(LoaderHeader(0x4102, 500), 400),
       "The file's size does not match its header: it is damaged or incomplete.",
       "file size 428 is shorter than 28 + fileContent (528)"},
      {"empty payload", file(LoaderHeader(0x4102, 0), 0), "The firmware image holds no data.", "empty payload"},
      {"erase elsewhere", file(elsewhere, 500), "The firmware image erases another range than the one it writes.",
       "not at 0x08014000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CDialogRig rig({Config(DeviceKind::C)});
    rig.dlg->OnInitDialog();
    // Enabled before the open, so the disabled state checked below can only come from the refusal.
    ASSERT_TRUE(rig.window.updateEnabled);
    CTempImage image(row.bytes);
    rig.chooser.path = image.Path();
    rig.dlg->OnOpen();
    EXPECT_FALSE(rig.dlg->State().imageOpen);
    EXPECT_EQ(rig.window.edits[static_cast<int>(Edit::ImageVersion)], "");
    EXPECT_EQ(rig.window.edits[static_cast<int>(Edit::Crc)], "");
    EXPECT_FALSE(rig.window.updateEnabled);
    EXPECT_TRUE(rig.window.openEnabled);
    ASSERT_EQ(rig.window.messages.size(), 1u);
    // Searching from position 0 and expecting 0 makes this a prefix test: the box must begin with
    // the sentence and a blank line, with the detail following somewhere after it.
    EXPECT_EQ(rig.window.messages[0].rfind(std::string(row.reason) + "\n\n", 0), 0u) << rig.window.messages[0];
    EXPECT_NE(rig.window.messages[0].find(row.detail), std::string::npos) << rig.window.messages[0];
    // Calls the handler directly although the button is disabled, so the handler itself must also
    // turn the run down. The erase count shows that nothing reached the controller.
    rig.dlg->OnUpdate();
    EXPECT_EQ(rig.window.messages.back(), "请选择升级文件");
    EXPECT_EQ(rig.Controller().CountReceived(cmd::kErase), 0u);
    // A fit image brings "Update" back.
    CTempImage good(LoaderHeader(0x4102, 100), MakePayload(100));
    rig.chooser.path = good.Path();
    rig.dlg->OnOpen();
    EXPECT_TRUE(rig.dlg->State().imageOpen);
    EXPECT_TRUE(rig.window.updateEnabled);
  }
}

// "Update" comes back after a refused file only for a controller that is
// still there: one unplugged meanwhile leaves it disabled.
TEST(Open, AGoodImageAfterARefusedOneFindsTheControllerGone) {
  CDialogRig rig({Config(DeviceKind::C)});
  rig.dlg->OnInitDialog();
  ASSERT_TRUE(rig.window.updateEnabled);
  CTempImage refused(std::vector<std::uint8_t>(10, 0x41));
  rig.chooser.path = refused.Path();
  rig.dlg->OnOpen();
  ASSERT_FALSE(rig.window.updateEnabled);
  rig.bus.Unplug(0);
  // Gives the dialog time to take in the removal before the next file is opened. The image is then
  // accepted, but the button depends on the controller as well.
  rig.Settle(100);
  CTempImage good(LoaderHeader(0x4102, 100), MakePayload(100));
  rig.chooser.path = good.Path();
  rig.dlg->OnOpen();
  EXPECT_TRUE(rig.dlg->State().imageOpen);
  EXPECT_FALSE(rig.window.updateEnabled);
}

// Bytes after the image (a signature, padding) are not a fault: "Open" says
// they are not written, and the run sends the fileContent bytes only.
TEST(Open, BytesAfterTheImageAreToldAndNotWritten) {
  for (const bool chinese : {false, true}) {
    // The unary plus turns each captureless lambda into a plain function pointer. The two lambdas
    // have different types, and the conditional needs a common one.
    SetUiTextSource({chinese ? +[] { return kLanguageChinesePrc; } : +[] { return 1033u; }, nullptr});
    CDialogRig rig({Config(DeviceKind::C)});
    rig.dlg->OnInitDialog();
    const auto payload = MakePayload(500, 4);
    // The last argument appends 300 bytes that the header's fileContent does not count.
    CTempImage image(LoaderHeader(0x4102, 500), payload, +300);
    rig.chooser.path = image.Path();
    rig.dlg->OnOpen();
    ASSERT_TRUE(rig.dlg->State().imageOpen);
    EXPECT_EQ(rig.window.edits[static_cast<int>(Edit::ImageVersion)], "v2.05");
    ASSERT_EQ(rig.window.messages.size(), 1u);
    EXPECT_EQ(rig.window.messages[0], chinese ? "文件中固件之后还有 300 个字节，这些字节不会被写入。"
                                              : "300 bytes after the image are not written.");
    rig.dlg->OnUpdate();
    const auto result = rig.RunToResult();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->Ok()) << result->reason;
    // The controller holds what a file of exactly the image leaves, and the
    // same frames went out.
    CDialogRig exact({Config(DeviceKind::C)});
    exact.dlg->OnInitDialog();
    CTempImage exactImage(LoaderHeader(0x4102, 500), payload);
    ASSERT_TRUE(exact.dlg->OpenImage(exactImage.Path()));
    exact.dlg->OnUpdate();
    ASSERT_TRUE(exact.RunToResult());
    const std::uint32_t base = rig.dlg->Data().writeBase;
    // 0x1000 bytes are read for a payload of 500, so the comparison with the exact image's
    // controller also covers the place where the 300 extra bytes would have landed.
    const auto written = rig.Controller().ReadMemory(base, 0x1000);
    ASSERT_TRUE(written);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), written->begin()));
    EXPECT_EQ(written, exact.Controller().ReadMemory(base, 0x1000));
    EXPECT_EQ(rig.Controller().CountReceived(cmd::kWriteImage), exact.Controller().CountReceived(cmd::kWriteImage));
  }
  // The text source is global and outlives the rigs, so it is put back for the tests that follow.
  SetUiTextSource({});
}

TEST(Open, ShortFileGivesItsOwnBytesFollowedByZeros) {
  CDialogRig rig;
  // Opened first with nonzero fields (999, 7, 0x4105), so that anything left over from it would
  // show in the short file's header.
  CTempImage full(LoaderHeader(0x4105, 46, 999, 7), MakePayload(46));
  CTempImage shortFile(std::vector<std::uint8_t>{0x66, 0x00, 0x02});
  ASSERT_TRUE(rig.dlg->OpenImage(full.Path()));
  // OpenImage takes the three bytes that "Open" would refuse. They are read as little-endian
  // words: 0x66, 0x00 make version 0x66, and 0x02 with a zero for its missing high byte makes beta
  // 2. Every later field is zero.
  ASSERT_TRUE(rig.dlg->OpenImage(shortFile.Path()));
  const qv_firmware_header& h = rig.dlg->Data().imageHeader;
  EXPECT_EQ(h.version, 0x66);
  EXPECT_EQ(h.beta, 2);
  EXPECT_EQ(h.pid, 0u);
  EXPECT_EQ(h.fileContent, 0u);
}


// The user says Yes to finishing a cut-short run, but its image has changed
// or gone since the journal was looked at: the run does not start, and the
// window shows what was open before the offer (no image, or the user's own),
// not the journal's file that no one chose.
TEST(CutShortOffer, AnImageThatCannotBeUsedLeavesWhatWasOpenBefore) {
  const auto payload = MakePayload(46 * 4);
  // Both ways a journal's file can fail at the moment of the offer: its contents no longer match
  // the checksum, or it cannot be found.
  enum class Spoil { Changed, Gone };
  for (const bool ownImage : {false, true})
    for (const Spoil spoil : {Spoil::Changed, Spoil::Gone}) {
      SCOPED_TRACE(std::string(ownImage ? "an image of the user's" : "no image") + " open, the journal's " +
                   (spoil == Spoil::Changed ? "changed" : "gone"));
      CDialogRig rig({Config(DeviceKind::C)});
      rig.dlg->OnInitDialog();
      // Differs from the journal's image in size, version and payload, so whichever of the two is
      // open or written afterwards can be told apart.
      const CTempImage own(LoaderHeader(0x4102, 46 * 3, 207), MakePayload(46 * 3, 3));
      if (ownImage) {
        ASSERT_TRUE(rig.dlg->OpenImage(own.Path()));
      }
      const std::uint32_t ownCrc = rig.dlg->Data().imageCrc32;
      std::string editsBefore[4];
      std::copy(std::begin(rig.window.edits), std::end(rig.window.edits), editsBefore);

      const CTempImage journals(LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size())), payload);
      CImageFile file;
      ASSERT_TRUE(file.Open(journals.Path()));
      // Built by hand as a lookup would have left it while the file was still intact: its checksum
      // matches and the run counts as resumable. The file is spoiled only after this.
      const JournalFinding finding{.journal = {.imagePath = journals.Path(),
                                              .imageCrc32 = file.Crc32OfWholeFile(),
                                              .port = CSimBus::PortOf(0),
                                              .identity = "KindC",
                                              .lastSeenAs = "KindC",
                                              .phase = RunState::Writing},
                                   .standing = JournalStanding::Resumable,
                                   .device = rig.bus.Enumerate().at(0),
                                   .deviceKind = "KindC"};
      file.Close();
      // Since the journal was looked at.
      if (spoil == Spoil::Changed) {
        // Same header and same payload size, other bytes: only the checksum can reveal the change,
        // not the length or the version.
        const CTempImage rebuilt(LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size())),
                                 MakePayload(payload.size(), 2));
        std::ifstream from(rebuilt.Path(), std::ios::binary);
        // Overwrites the file in place, so the journal's path still leads to it. The stream is a
        // temporary, closed at the end of the statement, which puts the bytes on disk before the
        // offer reads them.
        std::ofstream(journals.Path(), std::ios::binary | std::ios::trunc) << from.rdbuf();
      } else
        std::filesystem::remove(journals.Path());

      // With a "Yes" given, the offer's false result must come from the image and not from the
      // user.
      rig.window.answerYes = true;
      EXPECT_FALSE(OfferToFinishCutShort(*rig.dlg, rig.window, {finding}));
      ASSERT_EQ(rig.window.messages.size(), 1u);
      EXPECT_EQ(rig.window.messages[0], spoil == Spoil::Changed ? CutShortImageChangedNotice(finding.journal)
                                                                 : CutShortImageGoneNotice(finding.journal));
      EXPECT_FALSE(rig.dlg->Run().Active());
      EXPECT_EQ(rig.Controller().CountReceived(cmd::kErase), 0u);
      EXPECT_EQ(rig.dlg->State().imageOpen, ownImage);
      EXPECT_EQ(rig.dlg->Data().imagePath, ownImage ? own.Path() : "");
      // Without an image of the user's, this compares with the value held before the offer, so the
      // journal's checksum must not stay behind.
      EXPECT_EQ(rig.dlg->Data().imageCrc32, ownCrc);
      for (int edit = 0; edit < 4; ++edit) EXPECT_EQ(rig.window.edits[edit], editsBefore[edit]) << "edit " << edit;
      // "Update" then runs the user's image, or asks for one.
      if (ownImage) {
        rig.dlg->OnUpdate();
        const auto result = rig.RunToResult();
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->Ok()) << result->reason;
        // The 138 bytes at the write base must be the user's payload, made with seed 3. The
        // journal's image was made without that seed, so a run of the wrong file would show here.
        EXPECT_EQ(rig.Controller().ReadMemory(rig.Controller().Addresses().writeBase, 46 * 3), MakePayload(46 * 3, 3));
      }
    }
}

}  // namespace
}  // namespace zarvo
