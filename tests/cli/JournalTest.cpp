// The journal of a run that changes the controller, on the simulated bus: what
// a cut-short run leaves, what `resume` does with it, and what the command
// line says of it at its start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/Commands.h"
#include "sim/SimBus.h"
#include "sim/SimSpelling.h"
#include "support/ImageFiles.h"
#include "update/RunJournalFolder.h"

namespace zarvo::cli {
namespace {

using test::CTempImage;
using test::LoaderHeader;
using test::MakePayload;

struct CliRun {
  int exitCode;
  std::string out;
  std::string err;
};

constexpr std::uint32_t kSize = 46 * 20;

class Journal : public ::testing::Test {
 protected:
  ~Journal() override {
    std::error_code ignored;
    std::filesystem::remove_all(m_Folder, ignored);
  }
  CliRun Invoke(std::vector<std::string> args) {
    args.insert(args.begin(), "zarvo-update");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    CliEnvironment env{.out = out, .err = err, .clock = &clock, .backend = &bus, .journalFolder = Folder()};
    const int code = RunCommandLine(static_cast<int>(argv.size()), argv.data(), env);
    return {code, out.str(), err.str()};
  }
  std::size_t Plug(const char* spelling) { return bus.AddController(SimConfigFor(*ParseSimSpelling(spelling, nullptr))); }
  std::vector<RunJournal> Journals() const { return CRunJournalFolder(Folder()).ReadAll(); }
  std::string Folder() const { return m_Folder.string(); }
  // Plugs the controller that the fault pulled back in, in its loader, and
  // takes the fault away: a user who plugs the cable back in.
  void PlugBack(std::size_t index = 0) {
    bus.PlugIn(index);
    bus.Controller(index).ClearFaults();
  }

  // A controller that answers nothing.
  static SimControllerConfig Silent(SimControllerConfig config) {
    config.faults.push_back({.kind = SimFaultKind::LoseAnswer, .count = 0});
    return config;
  }

  CVirtualClock clock;
  CSimBus bus{clock};
  CTempImage image{LoaderHeader(0x4104, kSize), MakePayload(kSize)};   // for KindE
  CTempImage imageC{LoaderHeader(0x4102, kSize), MakePayload(kSize)};  // for KindC

 private:
  std::filesystem::path m_Folder = std::filesystem::temp_directory_path() /
                                   ("zarvo-journal-" + std::to_string(::getpid()) + "-" +
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// Each way a run is cut short leaves the journal with the phase it was in
// and what the controller holds; `resume` finishes it with the same image,
// the controller confirms, and the journal has gone.
TEST_F(Journal, CutShortRunLeavesItsPhaseAndResumeFinishesIt) {
  struct Row {
    const char* spelling;
    const CTempImage& image;
    RunState phase;
    ControllerHolds holds;
    const char* lastSeenAs;
  };
  const Row rows[] = {
      {"KindE:unplug-at=3", image, RunState::Writing, ControllerHolds::LoaderErased, "KindG"},
      {"KindC:unplug-at=5", imageC, RunState::Writing, ControllerHolds::LoaderErased, "KindC"},
      {"KindC:refuse-chunk=2", imageC, RunState::Writing, ControllerHolds::LoaderErased, "KindC"},
      // Never seen in its loader: it may be anywhere, and is found in it later.
      {"KindE:never-back", image, RunState::Waiting, ControllerHolds::Unknown, "KindE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.spelling);
    const std::size_t index = Plug(row.spelling);
    const std::string port = CSimBus::PortOf(index);
    const CliRun cut = Invoke({"update", "--device", bus.PathOf(index), row.image.Path()});
    EXPECT_NE(cut.exitCode, kExitOk) << cut.err;
    const auto journals = Journals();
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_EQ(journals[0].port, port);
    EXPECT_EQ(journals[0].phase, row.phase);
    EXPECT_EQ(journals[0].holds, row.holds);
    EXPECT_EQ(journals[0].lastSeenAs, row.lastSeenAs);
    EXPECT_EQ(journals[0].imagePath, std::filesystem::absolute(row.image.Path()).string());

    PlugBack(index);
    const CliRun resumed = Invoke({"resume"});
    EXPECT_EQ(resumed.exitCode, kExitOk) << resumed.err;
    EXPECT_NE(resumed.out.find("finishing the update of " + journals[0].identity + " on port " + port +
                               " (cut short while " + std::string(RunStateCode(row.phase)) + ")"),
              std::string::npos)
        << resumed.out;
    EXPECT_NE(resumed.out.find("update finished successfully"), std::string::npos) << resumed.out;
    EXPECT_NE(resumed.out.find("v2.05"), std::string::npos) << resumed.out;
    EXPECT_TRUE(Journals().empty());
    // Nothing left: a second resume says so and does nothing.
    const CliRun again = Invoke({"resume"});
    EXPECT_EQ(again.exitCode, kExitOk);
    EXPECT_EQ(again.out, "no cut-short update to finish\n");
    bus.Unplug(index);
  }
}

// A written image (confirmed or not) and a controller that was never
// changed leave nothing to finish: no journal. One that waits in its loader
// after its own loader refused the image keeps it.
TEST_F(Journal, EndsThatLeaveNothingToFinishLeaveNoJournal) {
  const CTempImage ufw(LoaderHeader(kUfwImagePid, kSize), MakePayload(kSize));
  struct Row {
    const char* spelling;
    const CTempImage& image;
    int exitCode;
  };
  const Row rows[] = {
      {"KindE", image, kExitOk},
      {"KindE:keep-version", image, kExitControllerFailed},  // written, not confirmed
      {"KindE", ufw, kExitImageRefused},                       // refused before the switch
      {"KindG", ufw, kExitImageRefused},                       // refused before the erase
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.spelling);
    const std::size_t index = Plug(row.spelling);
    const CliRun run = Invoke({"update", "--device", bus.PathOf(index), row.image.Path()});
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    EXPECT_TRUE(Journals().empty());
    EXPECT_TRUE(!std::filesystem::exists(Folder()) || std::filesystem::is_empty(Folder()));
    bus.Unplug(index);
  }
}

// An image that is not the one the cut-short run wrote is reported at the
// start and by resume, and nothing is sent: the controller keeps what it
// held, and so does the journal. A good image given to update recovers it.
TEST_F(Journal, ChangedOrGoneImageIsReportedNeverUsed) {
  Plug("KindC:unplug-at=5");
  ASSERT_NE(Invoke({"update", imageC.Path()}).exitCode, kExitOk);
  PlugBack();
  const auto flashBefore = bus.Controller(0).Flash().Bytes();
  const std::string path = imageC.Path();

  const CTempImage rebuilt(LoaderHeader(0x4102, kSize), MakePayload(kSize, 2));
  {
    // Rewritten in place, as a build would (copy_file cannot overwrite under MinGW).
    std::ifstream from(rebuilt.Path(), std::ios::binary);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << from.rdbuf();
  }
  const CliRun listed = Invoke({"list"});
  EXPECT_NE(listed.err.find("the update of KindC on port sim-port-1 (cut short while writing) cannot be finished: " +
                            path + " has changed since"),
            std::string::npos)
      << listed.err;
  CliRun resumed = Invoke({"resume"});
  EXPECT_EQ(resumed.exitCode, kExitImageRefused);
  EXPECT_NE(resumed.err.find("has changed since"), std::string::npos) << resumed.err;
  EXPECT_EQ(resumed.out.find("erasing"), std::string::npos);
  EXPECT_EQ(bus.Controller(0).Flash().Bytes(), flashBefore);
  EXPECT_EQ(Journals().size(), 1u);

  std::filesystem::remove(path);
  resumed = Invoke({"resume"});
  EXPECT_EQ(resumed.exitCode, kExitCannotRead);
  EXPECT_NE(resumed.err.find("cannot be finished: cannot read " + path), std::string::npos) << resumed.err;
  EXPECT_EQ(bus.Controller(0).Flash().Bytes(), flashBefore);
  EXPECT_EQ(Journals().size(), 1u);

  // The same command with a good image: the journal has done its work.
  EXPECT_EQ(Invoke({"update", rebuilt.Path()}).exitCode, kExitOk);
  EXPECT_TRUE(Journals().empty());
}

// list and update say at their start which command finishes a run whose
// controller waits in its loader; not for one whose controller is away.
TEST_F(Journal, StartSaysWhichCommandFinishesIt) {
  Plug("KindC:unplug-at=5");
  ASSERT_NE(Invoke({"update", imageC.Path()}).exitCode, kExitOk);
  const std::string hint =
      "zarvo-update: the update of KindC on port sim-port-1 (cut short while writing) waits in its loader; "
      "finish it with: zarvo-update resume\n";
  EXPECT_EQ(Invoke({"list"}).err.find("resume"), std::string::npos);  // unplugged
  PlugBack();
  EXPECT_EQ(Invoke({"list"}).err, hint);
  const CliRun update = Invoke({"update", imageC.Path()});
  EXPECT_EQ(update.err.rfind(hint, 0), 0u) << update.err;
  EXPECT_EQ(update.exitCode, kExitOk);
  EXPECT_EQ(Invoke({"list"}).err, "");  // finished
}

// resume finishes only a controller that is the journal's, in a loader, at
// its port, and leaves the choice among several to the user.
TEST_F(Journal, ResumeRefusesWhatItCannotFinish) {
  Plug("KindC:unplug-at=5");
  Plug("KindC:unplug-at=2");
  ASSERT_NE(Invoke({"update", "--all", imageC.Path()}).exitCode, kExitOk);
  ASSERT_EQ(Journals().size(), 2u);
  PlugBack(0);
  PlugBack(1);
  CliRun resumed = Invoke({"resume"});
  EXPECT_EQ(resumed.exitCode, kExitUsage);
  EXPECT_NE(resumed.err.find("choose one with --device"), std::string::npos) << resumed.err;
  EXPECT_NE(resumed.err.find("at " + bus.PathOf(1)), std::string::npos) << resumed.err;
  EXPECT_EQ(Journals().size(), 2u);
  resumed = Invoke({"resume", "--device", bus.PathOf(1)});
  EXPECT_EQ(resumed.exitCode, kExitOk) << resumed.err;
  ASSERT_EQ(Journals().size(), 1u);
  EXPECT_EQ(Journals()[0].port, CSimBus::PortOf(0));

  // At the port now: its application, or a controller that is not this one.
  CRunJournalFolder folder(Folder());
  // An application that does not answer its version query: one that does
  // would have settled its journal (RecoveredControllerSettlesItsJournal).
  const std::size_t app = bus.AddController(Silent(SimControllerConfig::ForKind(DeviceKind::E)));
  const std::size_t other = Plug("KindD");
  bus.Unplug(0);
  for (const std::size_t index : {app, other})
    ASSERT_TRUE(folder.Keep({.imagePath = imageC.Path(), .imageCrc32 = 0, .port = CSimBus::PortOf(index),
                             .identity = "KindE", .lastSeenAs = "KindG", .phase = RunState::Writing},
                            nullptr));
  resumed = Invoke({"resume"});
  EXPECT_EQ(resumed.exitCode, kExitNoController);
  for (const char* said : {"no known controller is attached at the port",
                           "the controller at the port runs its application (KindE)",
                           "at the port is a KindD, not this controller in its loader"})
    EXPECT_NE(resumed.err.find(said), std::string::npos) << said << "\n" << resumed.err;
  EXPECT_EQ(Journals().size(), 3u);
}


// A journal whose controller turns up at its port in its application and
// answers its version query was finished some other way: the next program
// drops it, and resume finds nothing to finish. Not while the application
// does not answer, nor while another program holds the controller (that may
// be the run itself), nor for a controller that is not the journal's.
TEST_F(Journal, RecoveredControllerSettlesItsJournal) {
  struct Row {
    const char* name;
    SimControllerConfig config;
    const char* identity;  // the journal's, and as it was last seen
    const char* lastSeenAs;
    bool held;
    bool dropped;
  };
  const Row rows[] = {
      {"its application answers", SimControllerConfig::ForKind(DeviceKind::E), "KindE", "KindG", false, true},
      {"the application of the loader it started in", SimControllerConfig::ForKind(DeviceKind::B), "KindC", "KindC",
       false, true},
      {"its application does not answer", Silent(SimControllerConfig::ForKind(DeviceKind::E)), "KindE", "KindG",
       false, false},
      {"another program holds it", SimControllerConfig::ForKind(DeviceKind::E), "KindE", "KindG", true, false},
      {"another controller's application", SimControllerConfig::ForKind(DeviceKind::A), "KindE", "KindG", false,
       false},
  };
  CRunJournalFolder folder(Folder());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::size_t index = bus.AddController(row.config);
    const std::string port = CSimBus::PortOf(index);
    ASSERT_TRUE(folder.Keep({.imagePath = image.Path(), .imageCrc32 = 0, .port = port, .identity = row.identity,
                             .lastSeenAs = row.lastSeenAs, .phase = RunState::Writing,
                             .holds = ControllerHolds::LoaderErased},
                            nullptr));
    std::unique_ptr<IControllerLock> other;
    if (row.held)
      for (const HidInterfaceInfo& info : bus.Enumerate())
        if (info.port == port) other = bus.TryLock(info);
    ASSERT_EQ(other != nullptr, row.held);
    const auto flashBefore = bus.Controller(index).Flash().Bytes();

    const CliRun listed = Invoke({"list"});
    EXPECT_EQ(listed.exitCode, kExitOk) << listed.err;
    EXPECT_EQ(Journals().size(), row.dropped ? 0u : 1u);
    const CliRun resumed = Invoke({"resume"});
    if (row.dropped) {
      EXPECT_EQ(resumed.exitCode, kExitOk) << resumed.err;
      EXPECT_EQ(resumed.out, "no cut-short update to finish\n");
    } else {
      EXPECT_EQ(resumed.exitCode, kExitNoController) << resumed.err;
      EXPECT_NE(resumed.err.find("the update of " + std::string(row.identity) + " on port " + port), std::string::npos)
          << resumed.err;
      EXPECT_EQ(Journals().size(), 1u);
    }
    EXPECT_EQ(bus.Controller(index).Flash().Bytes(), flashBefore);
    other.reset();
    folder.Drop(port);
    bus.Unplug(index);
  }
}

}  // namespace
}  // namespace zarvo::cli
