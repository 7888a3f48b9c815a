// `report` in a state folder of the test's own (XDG_STATE_HOME), with the
// doctor's facts fed and the controllers on the simulated bus.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "cli/Commands.h"
#include "support/CliInvoke.h"
#include "support/FailingReaddir.h"
#include "support/FedDoctorFacts.h"
#include "ui/ProgramVersion.h"
#include "update/RunJournalFolder.h"

namespace zarvo::cli {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file, so a caller for
// whom that matters has to check the text. Binary mode keeps the bytes as they are for exact
// comparison.
std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The text under "== title ==", up to the next heading.
std::string Part(const std::string& report, const std::string& title) {
  // The newline is part of the heading, so the body starts on the line after it. The cut at the
  // next heading drops the newline just before "== ": for "a\n\n== b ==\n" the part is "a\n",
  // which is why exact comparisons below end in a single newline.
  const std::string heading = "== " + title + " ==\n";
  const auto start = report.find(heading);
  // A missing part yields a text that names it, so a failed expectation that prints the part shows
  // which heading was absent.
  if (start == std::string::npos) return "(no part " + title + ")";
  const auto body = start + heading.size();
  const auto next = report.find("\n== ", body);
  return report.substr(body, next == std::string::npos ? std::string::npos : next - body);
}

// Gives each test a state folder under a fresh temporary root by pointing XDG_STATE_HOME there.
// The environment belongs to the whole process, so whatever SetUp changes TearDown must put back.
class ReportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zu-report.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_Root = pattern;
    // Saved before the changes below. Only variables that were set are recorded, so one that was
    // unset stays unset after TearDown. ZARVO_KEEP_TRACE is then cleared so that a value from the
    // caller's shell cannot affect a test.
    for (const char* name : {"XDG_STATE_HOME", "ZARVO_KEEP_TRACE"})
      if (const char* value = getenv(name)) m_Saved.emplace_back(name, value);
    setenv("XDG_STATE_HOME", m_Root.c_str(), 1);
    unsetenv("ZARVO_KEEP_TRACE");
  }
  void TearDown() override {
    // Both are unset before the saved values return. This also covers a test that an ASSERT ended
    // while ZARVO_KEEP_TRACE was still set.
    unsetenv("XDG_STATE_HOME");
    unsetenv("ZARVO_KEEP_TRACE");
    for (const auto& [name, value] : m_Saved) setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(m_Root);
  }
  // SetUp makes only the root, not this folder. A test that plants files here must create it first
  // or have an earlier run or Keep do so, since an ofstream does not create folders.
  fs::path State() const { return m_Root / "zarvo-update"; }
  fs::path Root() const { return m_Root; }

  using Result = test::CliResult;
  // Each run gets a new clock, but all runs of a test share `facts`, so a test can alter them
  // between two runs and see the doctor's answer change.
  Result Invoke(std::vector<std::string> args) {
    CVirtualClock clock;
    return test::InvokeCli(std::move(args), [&](CliEnvironment& env) {
      env.clock = &clock;
      env.doctorFacts = &facts;
    });
  }

  // Unaltered, these show the doctor one controller, KindE at /dev/hidraw3 on port 1-2. They are
  // separate from the --simulate bus, so a report can name KindE in its doctor part and KindC
  // among its controllers.
  test::CFedFacts facts;

 private:
  fs::path m_Root;
  // Copies of the values, because the pointer that getenv returns may not outlive a later setenv
  // or unsetenv.
  std::vector<std::pair<std::string, std::string>> m_Saved;
};

TEST_F(ReportCommand, HoldsEachPartAndSaysSoFirst) {
  // The last run's trace, kept by ZARVO_KEEP_TRACE: the inspect replaces the list's.
  setenv("ZARVO_KEEP_TRACE", "1", 1);
  ASSERT_EQ(Invoke({"--simulate", "KindC", "list"}).exitCode, 0);
  ASSERT_EQ(Invoke({"inspect", ZARVO_SAMPLES_DIR "/loader-4102.dat"}).exitCode, 0);
  // Cleared before the report runs, so that run is not asked to keep a trace of its own over the
  // one compared below.
  unsetenv("ZARVO_KEEP_TRACE");
  const std::string trace = ReadText(State() / "last-run.jsonl");
  // Must stop the test on failure: a missing file reads as "", and searching the report for ""
  // succeeds at once, so the trace check further down would prove nothing.
  ASSERT_NE(trace.find("\"inspect\""), std::string::npos) << trace;
  // The journal: the *.json files, nothing else of the folder.
  std::ofstream(State() / "cut-short-1.json") << "{\"journal\": \"first\"}\n";
  std::ofstream(State() / "notes.txt") << "not the journal\n";
  // A controller this user may not open.
  facts.access["/dev/hidraw3"] = {false, "Permission denied"};

  const Result run = Invoke({"--simulate", "KindC", "report"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // rfind from position 0 can match only at the very start, so nothing may precede the title line.
  EXPECT_EQ(run.out.rfind("zarvo-update report\n", 0), 0u);
  EXPECT_NE(Part(run.out, "program").find(ProgramVersionText("zarvo-update")), std::string::npos) << run.out;
  EXPECT_NE(Part(run.out, "program").find("system: Linux "), std::string::npos) << run.out;
  const std::string doctor = Part(run.out, "doctor");
  EXPECT_NE(doctor.find("blocks   this user may not open KindE at /dev/hidraw3 (port 1-2): Permission denied"),
            std::string::npos)
      << doctor;
  EXPECT_NE(Part(run.out, "controllers").find("KindC  7A03:4102  loader  sim:0"), std::string::npos) << run.out;
  const std::string journal = Part(run.out, "journal");
  // The searched text runs from the end of the file's header line into its content, which shows
  // that the content stands directly under its own name and unaltered.
  EXPECT_NE(journal.find("cut-short-1.json --\n{\"journal\": \"first\"}\n"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("not the journal"), std::string::npos) << journal;
  EXPECT_NE(Part(run.out, "last run's trace").find(trace), std::string::npos);
  // Told before it is written: the parts, the files and where it goes.
  EXPECT_NE(run.err.find("the journal (1 file from " + State().string() + ")"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the last run's trace " + (State() / "last-run.jsonl").string()), std::string::npos)
      << run.err;
  // Without -o the report is standard output, so these notices go to standard error, where they do
  // not mix with it when the output is redirected.
  EXPECT_NE(run.err.find("writing it to standard output"), std::string::npos) << run.err;
}

TEST_F(ReportCommand, WithoutStateSaysWhatIsMissingAndHowToKeepATrace) {
  const fs::path output = Root() / "report.txt";
  const Result run = Invoke({"report", "-o", output.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // With -o the report goes to the file alone, while the notices still go to standard error.
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("no journal and no trace"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("writing it to " + output.string()), std::string::npos) << run.err;
  const std::string report = ReadText(output);
  EXPECT_NE(Part(report, "doctor").find("ok       the system sees 1 controller"), std::string::npos) << report;
  EXPECT_NE(Part(report, "controllers").find("no known controller is attached"), std::string::npos) << report;
  EXPECT_NE(Part(report, "journal").find("none in " + State().string()), std::string::npos) << report;
  EXPECT_NE(Part(report, "last run's trace").find("ZARVO_KEEP_TRACE=1"), std::string::npos) << report;
  // An earlier report is replaced.
  facts.interfaces.clear();
  // The same path again, now holding a report, is accepted, unlike the foreign file in the next
  // test. Clearing the interfaces changes the doctor's finding, so the old content could not pass
  // the check.
  ASSERT_EQ(Invoke({"report", "-o", output.string()}).exitCode, 0);
  EXPECT_NE(Part(ReadText(output), "doctor").find("blocks   the system sees no controller"), std::string::npos);
}

TEST_F(ReportCommand, ARefusedOutputChangesNothing) {
  const fs::path other = Root() / "notes.txt";
  std::ofstream(other) << "another program's file\n";
  const fs::path folder = Root() / "folder";
  fs::create_directory(folder);
  // Two targets that exist and are no earlier report: a file with other content and a folder.
  for (const fs::path& target : {other, folder}) {
    SCOPED_TRACE(target.string());
    const Result run = Invoke({"report", "-o", target.string()});
    EXPECT_EQ(run.exitCode, 73);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(target.string()), std::string::npos) << run.err;
    // Refused before the parts were told or gathered.
    EXPECT_EQ(run.err.find("the report holds"), std::string::npos) << run.err;
  }
  EXPECT_EQ(ReadText(other), "another program's file\n");
  EXPECT_TRUE(fs::is_empty(folder));
  // Exactly the two entries made above remain in the root, so the refused runs left no partial
  // output and created no state folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(Root()), fs::directory_iterator()), 2);
  // --json together with report -o is refused with another status, 64 rather than 73, and again
  // before a file is created.
  EXPECT_EQ(Invoke({"--json", "report", "-o", (Root() / "report.txt").string()}).exitCode, 64);
  EXPECT_FALSE(fs::exists(Root() / "report.txt"));
}

// A state folder that cannot be read to its end (removed or denied during the
// walk): the report and the journal's reader keep what they read before it.
TEST_F(ReportCommand, AFolderThatFailsPartWayIsReadUpToThere) {
  CRunJournalFolder folder(State().string());
  for (const char* port : {"1-1", "1-2", "1-3", "1-4"}) {
    std::string reason;
    ASSERT_TRUE(folder.Keep({.imagePath = "/tmp/x.dat", .port = port, .identity = "KindE", .lastSeenAs = "KindE",
                             .phase = RunState::Writing},
                            &reason))
        << reason;
  }
  // One file for each port and nothing else, so a failure after two entries falls in the middle of
  // the walk.
  ASSERT_EQ(std::distance(fs::directory_iterator(State()), fs::directory_iterator()), 4);
  {
    // The order in which a folder lists its entries is not fixed, so the test compares with the
    // names that were actually given and not with chosen ports. The block ends this failure before
    // the next one is set up.
    test::CFailingReaddir failing(State().string(), 2);
    std::set<std::string> readNames;
    // A journal does not carry its file name, so PathFor turns its port back into one that can be
    // compared with Given().
    for (const RunJournal& journal : folder.ReadAll())
      readNames.insert(fs::path(folder.PathFor(journal.port)).filename());
    EXPECT_TRUE(failing.Failed());
    EXPECT_EQ(readNames.size(), 2u);
    EXPECT_EQ(readNames, failing.Given());
  }
  // A fresh failure for the report's own walks, each of which is given the
  // same two entries.
  test::CFailingReaddir failing(State().string(), 2);
  const Result run = Invoke({"report"});
  EXPECT_TRUE(failing.Failed());
  // An unreadable rest of the folder does not fail the command; the report carries the reason
  // instead.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::set<std::string> given = failing.Given();
  ASSERT_EQ(given.size(), 2u);
  // The journals read before the failure, in the order of their names, then
  // why the rest is missing.
  std::string expected;
  // The set iterates in name order, which is the order the report must use whatever order the
  // folder gave. ReadText opens each file by its path and needs no walk of the folder.
  for (const std::string& name : given)
    expected += "-- " + (State() / name).string() + " --\n" + ReadText(State() / name);
  expected += "(the rest of the folder could not be read: Input/output error)\n";
  // The whole part is compared, so a journal beyond the two given, or a missing reason, fails the
  // test.
  EXPECT_EQ(Part(run.out, "journal"), expected) << run.out;
  EXPECT_NE(run.err.find("the journal (2 files from " + State().string() + ")"), std::string::npos) << run.err;
}

// What others may put in the state folder: a link to a private file, a FIFO
// that no one writes (read, it would never end), a file past the cap. Each is
// left out and named with its reason; the journal beside them is taken.
TEST_F(ReportCommand, TakesOnlyTheStateFolderOwnRegularFiles) {
  fs::create_directories(State());
  const fs::path secret = Root() / "secret.txt";
  std::ofstream(secret) << "private words\n";
  std::ofstream(State() / "cut-short-1.json") << "{\"journal\": \"first\"}\n";
  fs::create_symlink(secret, State() / "cut-short-2.json");
  ASSERT_EQ(mkfifo((State() / "cut-short-3.json").c_str(), 0600), 0);
  // One byte past the limit: 64 * 1024 + 1 = 65537 against 65536, the two numbers that the
  // expected line quotes.
  std::ofstream(State() / "cut-short-4.json") << std::string(64 * 1024 + 1, ' ');
  fs::create_directory(State() / "cut-short-5.json");

  const Result run = Invoke({"report"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Searched in the whole report and not just the journal part, so the link's target may not show
  // up anywhere.
  EXPECT_EQ(run.out.find("private words"), std::string::npos) << run.out;
  const std::string journal = Part(run.out, "journal");
  const std::string named = (State() / "cut-short-").string();
  for (const std::string& line : {
           "-- " + named + "1.json --\n{\"journal\": \"first\"}\n",
           "-- " + named + "2.json -- left out: a symbolic link; the report takes only the state folder's own files\n",
           "-- " + named + "3.json -- left out: a FIFO, not a regular file\n",
           "-- " + named + "4.json -- left out: 65537 bytes, more than the 65536 bytes that the report takes of such "
           "a file\n",
           "-- " + named + "5.json -- left out: a folder, not a regular file\n"})
    EXPECT_NE(journal.find(line), std::string::npos) << line << "\nnot in:\n" << journal;
  // Of the five planted entries one is taken and four are left out, and the folder counts among
  // the four.
  EXPECT_NE(run.err.find("the journal (1 file from " + State().string() +
                         "), 4 files of the state folder left out (the report says why)"),
            std::string::npos)
      << run.err;
}

TEST_F(ReportCommand, LeavesOutATraceThatIsNoFileOfItsOwn) {
  fs::create_directories(State());
  const fs::path trace = State() / "last-run.jsonl";
  const fs::path secret = Root() / "secret.txt";
  std::ofstream(secret) << "private words\n";
  const struct {
    const char* name;
    // Puts the entry at the trace's path. An ASSERT inside one of these returns from the lambda
    // only, so the loop would still go on to run the report.
    std::function<void()> plant;
    std::string why;
  } cases[] = {
      {"a link", [&] { fs::create_symlink(secret, trace); },
       "a symbolic link; the report takes only the state folder's own files"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(trace.c_str(), 0600), 0); }, "a FIFO, not a regular file"},
      // Sparse: no 16 MiB are written.
      {"past the cap",
       [&] {
         // Creates an empty file and closes it at the end of the statement. The braces matter:
         // with parentheses this would declare a new stream named `trace`, and the resize below
         // would no longer get the path.
         std::ofstream{trace};
         fs::resize_file(trace, 16 * 1024 * 1024 + 1);
       },
       "16777217 bytes, more than the 16777216 bytes that the report takes of such a file"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // Frees the name for the next row, since symlink and mkfifo fail on an existing one. Removing
    // a link leaves its target, so secret.txt stays; in the first round there is nothing to
    // remove, which is no error.
    fs::remove(trace);
    row.plant();
    const Result run = Invoke({"report"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Equality shows that the reason is all the part holds, with no piece of the content beside
    // it. Standard error must give the same reason, checked next.
    EXPECT_EQ(Part(run.out, "last run's trace"), "-- " + trace.string() + " -- left out: " + row.why + "\n");
    EXPECT_NE(run.err.find("not the last run's trace " + trace.string() + ": " + row.why), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("private words"), std::string::npos);
  }
}

}  // namespace
}  // namespace zarvo::cli
