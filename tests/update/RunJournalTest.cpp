// The journal's file and folder, and the journal a dialog keeps while a run
// changes its controller, on the simulated bus and the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "base/StateFolder.h"
#include "support/DialogRig.h"
#include "support/ImageFiles.h"
#include "support/LocaleScope.h"
#include "update/RunJournalFolder.h"

namespace zarvo {
namespace {

using test::CDialogRig;
using test::CTempImage;
using test::LoaderHeader;
using test::MakePayload;

// Sets variables for one test and puts back what was there.
class CVariables {
 public:
  ~CVariables() {
    for (auto& [name, value] : m_Before) Set(name.c_str(), value ? value->c_str() : nullptr);
  }
  void Set(const char* name, const char* value) {
    if (!m_Before.count(name)) {
      const char* before = std::getenv(name);
      m_Before[name] = before ? std::optional<std::string>(before) : std::nullopt;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

 private:
  std::map<std::string, std::optional<std::string>> m_Before;
};

TEST(StateFolder, FromTheEnvironment) {
  CVariables variables;
#ifdef _WIN32
  variables.Set("LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local");
  EXPECT_EQ(UserStateFolder(), "C:\\Users\\u\\AppData\\Local\\zarvo-update");
  variables.Set("LOCALAPPDATA", nullptr);
  EXPECT_EQ(UserStateFolder(), "");
#else
  struct Row {
    const char* state;
    const char* home;
    const char* folder;
  };
  const Row rows[] = {
      {"/var/state", "/home/u", "/var/state/zarvo-update"},
      {"relative/state", "/home/u", "/home/u/.local/state/zarvo-update"},  // invalid: ignored
      {nullptr, "/home/u", "/home/u/.local/state/zarvo-update"},
      {"", "/home/u", "/home/u/.local/state/zarvo-update"},
      {nullptr, nullptr, ""},
  };
  for (const Row& row : rows) {
    variables.Set("XDG_STATE_HOME", row.state);
    variables.Set("HOME", row.home);
    EXPECT_EQ(UserStateFolder(), row.folder) << (row.state ? row.state : "(unset)");
  }
#endif
}

RunJournal SomeJournal() {
  return {.imagePath = "/home/u/firmware \u00e9.dat",
          .imageCrc32 = 0x0000ABCD,  // leading zeros
          .port = "1-2.3",
          .identity = "KindE",
          .lastSeenAs = "KindG",
          .phase = RunState::Writing,
          .holds = ControllerHolds::LoaderErased};
}

void ExpectSame(const RunJournal& a, const RunJournal& b) {
  EXPECT_EQ(a.imagePath, b.imagePath);
  EXPECT_EQ(a.imageCrc32, b.imageCrc32);
  EXPECT_EQ(a.port, b.port);
  EXPECT_EQ(a.identity, b.identity);
  EXPECT_EQ(a.lastSeenAs, b.lastSeenAs);
  EXPECT_EQ(a.phase, b.phase);
  EXPECT_EQ(a.holds, b.holds);
}

TEST(RunJournalText, ReadsBackWhatItWroteAndNothingThatIsNoJournal) {
  const auto back = ParseJournal(JournalText(SomeJournal()));
  ASSERT_TRUE(back);
  ExpectSame(*back, SomeJournal());
  const std::string whole = JournalText(SomeJournal());
  const auto replaced = [&whole](const std::string& from, const std::string& to) {
    std::string text = whole;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string refused[] = {
      "",
      "{}",
      whole.substr(0, whole.size() / 2),  // cut short as it was written
      replaced("\"format\": 1", "\"format\": 2"),
      replaced("\"format\": 1", "\"format\": \"1\""),  // a text where a number belongs: refused, not thrown
      replaced("\"format\": 1", "\"format\": null"),
      replaced("\"writing\"", "\"confirmed\""),  // an end is never journalled
      replaced("\"writing\"", "\"flying\""),
      replaced("\"KindE\"", "\"KindZ\""),
      replaced("\"0000ABCD\"", "\"ABCD\""),
      replaced("\"1-2.3\"", "\"\""),
      replaced("\"loader-erased\"", "\"somewhere\""),
  };
  for (const std::string& text : refused) EXPECT_FALSE(ParseJournal(text)) << text;
}

class CJournalFolderFixture : public ::testing::Test {
 protected:
  ~CJournalFolderFixture() override {
    std::error_code ignored;
    std::filesystem::remove_all(m_Path, ignored);
  }
  std::filesystem::path m_Path = std::filesystem::temp_directory_path() /
                                 ("zarvo-journal-" + std::to_string(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  CRunJournalFolder folder{m_Path.string()};
};

using JournalFolder = CJournalFolderFixture;

// One file per port, made with its folder, replaced whole and dropped; ports
// that a file name cannot hold as they are stay apart.
TEST_F(JournalFolder, OneFilePerPort) {
  RunJournal first = SomeJournal();
  RunJournal second = SomeJournal();
  second.port = "1-2_3";  // reads like first's port once '.' were made '_'
  RunJournal third = SomeJournal();
  third.port = "\\\\?\\usb#vid_7a04&pid_4104#5&1a2b";
  for (const RunJournal* journal : {&first, &second, &third}) {
    std::string reason;
    ASSERT_TRUE(folder.Keep(*journal, &reason)) << reason;
  }
  EXPECT_EQ(folder.ReadAll().size(), 3u);
  first.phase = RunState::Verifying;
  ASSERT_TRUE(folder.Keep(first, nullptr));
  folder.Drop(second.port);
  const auto journals = folder.ReadAll();
  ASSERT_EQ(journals.size(), 2u);
  ExpectSame(journals[0], first);
  ExpectSame(journals[1], third);
  // No folder to keep them in: said, not thrown.
  std::string reason;
  EXPECT_FALSE(CRunJournalFolder("").Keep(first, &reason));
  EXPECT_FALSE(reason.empty());
}

#ifndef _WIN32
// A link planted under a journal's name is replaced by the journal, and what
// it points at is left as it was.
TEST_F(JournalFolder, ALinkUnderItsNameIsNotWrittenThrough) {
  const RunJournal journal = SomeJournal();
  std::filesystem::create_directories(m_Path);
  const std::filesystem::path target = m_Path / "not-ours.txt";
  std::ofstream(target) << "someone's file\n";
  std::filesystem::create_symlink(target, folder.PathFor(journal.port));
  std::string reason;
  ASSERT_TRUE(folder.Keep(journal, &reason)) << reason;
  std::ifstream in(target);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "someone's file\n");
  EXPECT_FALSE(std::filesystem::is_symlink(folder.PathFor(journal.port)));
  ASSERT_EQ(folder.ReadAll().size(), 1u);
}
#endif

#ifndef _WIN32
// Only the journals' own files are read: under a journal's name a FIFO (an
// open of it would block every program at its start), a link to a journal
// elsewhere, or a journal padded past the largest one is passed over, and
// the folder's other journals are still read.
TEST_F(JournalFolder, ReadsOnlyItsOwnRegularFiles) {
  const RunJournal kept = SomeJournal();
  ASSERT_TRUE(folder.Keep(kept, nullptr));
  struct Row {
    const char* port;
    void (*plant)(const std::string& path, const std::string& journalText);
  };
  const Row rows[] = {
      {"9-fifo", [](const std::string& path, const std::string&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"9-link",
       [](const std::string& path, const std::string& text) {
         std::ofstream(path + ".target") << text;
         std::filesystem::create_symlink(path + ".target", path);
       }},
      {"9-large",
       [](const std::string& path, const std::string& text) {
         std::ofstream(path) << text << std::string(kLargestJournal, ' ');
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.port);
    RunJournal other = SomeJournal();
    other.port = row.port;
    const std::string path = folder.PathFor(other.port);
    row.plant(path, JournalText(other));
    const auto journals = folder.ReadAll();
    ASSERT_EQ(journals.size(), 1u);
    ExpectSame(journals[0], kept);
    std::filesystem::remove(path);
  }
}
#endif

// A run stopped while it writes, or while it waits for its loader, leaves
// the phase it was in and what the controller holds; the second run on the
// controller finishes the update and the journal goes.
TEST_F(JournalFolder, StoppedRunLeavesItsPhaseAndTheNextRunClearsIt) {
  struct Row {
    const char* name;
    DeviceKind kind;
    RunState phase;
    ControllerHolds holds;
  };
  const Row rows[] = {
      {"stopped while writing", DeviceKind::C, RunState::Writing, ControllerHolds::LoaderErased},
      {"stopped while waiting for the loader", DeviceKind::E, RunState::Waiting, ControllerHolds::Unknown},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool writing = row.phase == RunState::Writing;
    SimControllerConfig config = SimControllerConfig::ForKind(row.kind);
    if (!writing) config.faults.push_back({.kind = SimFaultKind::NeverReturn});
    CDialogRig rig({config});
    rig.dlg->SetJournalStore(&folder);
    rig.dlg->OnInitDialog();
    const std::uint32_t size = 46 * 20;
    const CTempImage image(LoaderHeader(row.kind == DeviceKind::C ? 0x4102 : 0x4104, size), MakePayload(size));
    ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
    if (writing)
      rig.window.onProgress = [&](int percent) {
        if (percent >= 30) rig.dlg->RequestStop();
      };
    rig.dlg->OnUpdate();
    if (!writing) {
      ASSERT_TRUE(rig.RunUntil([&] { return rig.dlg->Run().State() == RunState::Waiting; }, 5000));
      rig.dlg->StopRun();
    }
    const auto stopped = rig.RunToResult();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->end, RunEnd::Stopped);
    auto journals = folder.ReadAll();
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ(journals[0].phase, row.phase);
    EXPECT_EQ(journals[0].holds, row.holds);
    EXPECT_EQ(journals[0].identity, ControllerOf(row.kind).name);

    // The controller turns up in its loader (plugged back by its user).
    rig.window.onProgress = nullptr;
    if (!writing) {
      rig.Settle();  // it has left by now
      rig.bus.PlugIn(0);
      rig.Settle();
    }
    EXPECT_EQ(folder.ReadAll().size(), 1u);  // not before the next run has ended
    const std::size_t results = rig.window.Results().size();
    rig.dlg->OnUpdate();
    ASSERT_TRUE(rig.RunUntil([&] { return rig.window.Results().size() > results; }));
    EXPECT_TRUE(rig.window.Results().back().Ok()) << rig.window.Results().back().reason;
    EXPECT_TRUE(folder.ReadAll().empty());
  }
}

// Stopped after the finish command, while the controller restarts: the
// image is whole, as after a run that is not confirmed, so nothing is left
// to finish.
TEST_F(JournalFolder, StoppedAfterTheFinishLeavesNone) {
  SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::C);
  config.faults.push_back({.kind = SimFaultKind::NeverReturn});
  CDialogRig rig({config});
  rig.dlg->SetJournalStore(&folder);
  rig.dlg->OnInitDialog();
  const CTempImage image(LoaderHeader(0x4102, 46 * 4), MakePayload(46 * 4));
  ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
  rig.dlg->OnUpdate();
  ASSERT_TRUE(rig.RunUntil([&] { return rig.dlg->Run().State() == RunState::Restarting; }, 5000));
  EXPECT_EQ(folder.ReadAll().at(0).phase, RunState::Restarting);
  rig.dlg->StopRun();
  const auto stopped = rig.RunToResult();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->end, RunEnd::Stopped);
  EXPECT_TRUE(folder.ReadAll().empty());
}


// Notes, at each write and removal of a journal, whether another program
// could have taken the controller's port at that moment.
class CLockWatchingStore final : public IRunJournalStore {
 public:
  explicit CLockWatchingStore(CSimBus& bus) : m_Bus(bus) {}
  bool Keep(const RunJournal& journal, std::string*) override {
    Note("keep " + std::string(RunStateCode(journal.phase)), journal.port);
    return true;
  }
  void Drop(const std::string& port) override { Note("drop", port); }
  // "keep writing: held", "drop: free", ...
  std::vector<std::string> notes;

 private:
  void Note(const std::string& what, const std::string& port) {
    HidInterfaceInfo device;
    device.port = port;
    notes.push_back(what + (m_Bus.TryLock(device) ? ": free" : ": held"));
  }
  CSimBus& m_Bus;
};

// The run settles its journal before it lets go of the controller: a
// program that takes the port the moment it is free never finds the journal
// of a run that is still ending.
TEST(RunJournalOrder, SettledWhileTheControllerIsHeld) {
  const struct {
    const char* name;
    bool stop;
    std::vector<std::string> notes;
  } rows[] = {
      {"confirmed",
       false,
       {"keep erasing: held", "keep writing: held", "keep verifying: held", "keep finishing: held",
        "keep restarting: held", "keep confirming: held", "drop: held"}},
      {"stopped while writing", true, {"keep erasing: held", "keep writing: held", "keep writing: held"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CDialogRig rig({SimControllerConfig::ForKind(DeviceKind::C)});
    CLockWatchingStore store(rig.bus);
    rig.dlg->SetJournalStore(&store);
    rig.dlg->OnInitDialog();
    const CTempImage image(LoaderHeader(0x4102, 46 * 20), MakePayload(46 * 20));
    ASSERT_TRUE(rig.dlg->OpenImage(image.Path()));
    if (row.stop)
      rig.window.onProgress = [&](int percent) {
        if (percent >= 30) rig.dlg->RequestStop();
      };
    rig.dlg->OnUpdate();
    const auto result = rig.RunToResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->end, row.stop ? RunEnd::Stopped : RunEnd::Success) << result->reason;
    EXPECT_EQ(store.notes, row.notes);
    // ...and it is free once the run has ended.
    EXPECT_TRUE(rig.bus.TryLock(rig.bus.Enumerate().at(0)));
  }
}

}  // namespace
}  // namespace zarvo
