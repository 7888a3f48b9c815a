// `watch`: a station on the simulated bus and the virtual clock, fed by a
// script of arrivals. What each controller ends with (its result, and what
// it holds), that none is updated twice, that a failed one stays until it
// is unplugged and the next on its port is taken, the stop on a signal, the
// board, the summary file and the exit status; the cut-short updates it
// finishes by itself, and an image that changes under its feet.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/StationSummary.h"
#include "cli/TextEscape.h"
#include "image/VersionText.h"
#include "sim/SimBus.h"
#include "sim/SimulatedUser.h"
#include "support/ImageFiles.h"
#include "support/InterruptingClock.h"
#include "update/RunJournalFolder.h"
#include "wire/Crc.h"

namespace zarvo::cli {
namespace {

using test::CInterruptingClock;
using test::CSignalSource;
using test::CTempImage;
using test::LoaderHeader;
using test::MakePayload;

constexpr std::uint32_t kWriteBase = 0x08014000;
constexpr std::uint16_t kImageVersion = 231;

struct StationRun {
  int exitCode = 0;
  std::string out, err;
  std::vector<nlohmann::json> events;

  std::vector<nlohmann::json> Named(const std::string& name) const {
    std::vector<nlohmann::json> named;
    for (const auto& event : events)
      if (event["event"] == name) named.push_back(event);
    return named;
  }
  // Per port, the codes of its controllers' results in the order they ended.
  std::map<std::string, std::vector<std::string>> Codes() const {
    std::map<std::string, std::vector<std::string>> codes;
    for (const auto& result : Named("result")) codes[result["port"]].push_back(result["code"]);
    return codes;
  }
  std::map<std::string, int> Found() const {
    std::map<std::string, int> found;
    for (const auto& controller : Named("controller")) ++found[controller["port"]];
    return found;
  }
};

// The bus outlives the station's runs, so that a second station finds the
// controllers as the first left them.
class Watch : public ::testing::Test {
 protected:
  ~Watch() override {
    std::error_code ignored;
    if (!journalFolder.empty()) std::filesystem::remove_all(journalFolder, ignored);
  }
  // One controller of the script: plugged in at its arrive-at.
  std::size_t Plug(const std::string& spelling) {
    std::string error;
    const auto parsed = ParseSimSpelling(spelling, &error);
    EXPECT_TRUE(parsed) << error;
    users.push_back(std::make_unique<CSimulatedUser>(*bus, *parsed));
    return users.back()->Index();
  }

  StationRun Invoke(std::vector<std::string> args, bool terminal = false) {
    args.insert(args.begin(), "zarvo-update");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    CliEnvironment env{.out = out,
                       .err = err,
                       .outIsTerminal = terminal,
                       .terminalColumns = 200,
                       .clock = &clock,
                       .backend = bus.get(),
                       .interrupt = &signal,
                       .journalFolder = journalFolder.string()};
    // A station that never ends would run on the virtual clock for ever: an
    // hour of it stops it as Ctrl-C would, and the test says so.
    const bool bounded = clock.interruptAt == std::numeric_limits<Millis>::max();
    const Millis bound = virtualClock.Now() + 3600 * 1000;
    if (bounded) clock.interruptAt = bound;
    StationRun run;
    run.exitCode = RunCommandLine(static_cast<int>(argv.size()), argv.data(), env);
    if (bounded) {
      EXPECT_LT(virtualClock.Now(), bound) << "the station did not end within an hour of its virtual clock";
      clock.interruptAt = std::numeric_limits<Millis>::max();
    }
    run.out = out.str();
    run.err = err.str();
    if (!terminal) {
      std::istringstream lines(run.out);
      for (std::string line; std::getline(lines, line);) run.events.push_back(nlohmann::json::parse(line));
    }
    return run;
  }

  bool Written(std::size_t index) {
    const auto memory = bus->Controller(index).ReadMemory(kWriteBase, payload.size());
    return memory && *memory == payload;
  }

  static std::string Port(std::size_t index) { return CSimBus::PortOf(index); }

  // Runs keep their journals, as the programs do in the user's state folder.
  void KeepJournals() {
    journalFolder = std::filesystem::temp_directory_path() /
                    ("zarvo-watch-journal-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::vector<RunJournal> Journals() const { return CRunJournalFolder(journalFolder.string()).ReadAll(); }
  // An update of the controller with `with` that its unplug-at fault cuts
  // short; the fault is taken away, so that plugged in again it waits in its
  // loader for the rest.
  void CutShort(std::size_t index, const CTempImage& with) {
    const StationRun cut = Invoke({"--json", "update", "--device", bus->PathOf(index), with.Path()});
    ASSERT_FALSE(cut.Named("result").empty()) << cut.out;
    ASSERT_EQ(cut.Named("result")[0]["code"], "gone") << cut.out;
    bus->Controller(index).ClearFaults();
  }

  const std::vector<std::uint8_t> payload = MakePayload(3000);
  CTempImage image{LoaderHeader(0x4104, 3000, kImageVersion), payload};
  CVirtualClock virtualClock;
  std::atomic<int> signal{0};
  CSignalSource source{signal};
  CInterruptingClock clock{virtualClock, source};
  std::unique_ptr<CSimBus> bus = std::make_unique<CSimBus>(virtualClock);
  std::vector<std::unique_ptr<CSimulatedUser>> users;
  std::filesystem::path journalFolder;  // empty: no journals
};

// Another build under the file's name, written in place as a build would.
void Rebuild(const std::string& path, const CTempImage& from) {
  std::ifstream source(from.Path(), std::ios::binary);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << source.rdbuf();
}

std::vector<std::string> CsvLines(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Ten controllers of mixed identities plugged in over a minute, one that
// refuses a chunk, one pulled out while it is written, two the image does
// not fit: each is taken as it comes, once, and ends as its controller
// allows; the refused one is never taken again although it stays plugged
// in; the summary has one line each; the first failure gives the exit.
TEST_F(Watch, AScriptOfArrivalsIsHandledOneByOne) {
  struct Row {
    const char* spelling;
    const char* code;
    bool updated;  // the image is in its flash and it runs it
  };
  const Row rows[] = {
      {"KindE", "ok", true},
      {"KindG:arrive-at=2s", "ok", true},
      {"KindE:arrive-at=4s", "ok", true},
      {"KindF:arrive-at=5s", "image-refused", false},  // another product: left untouched
      {"KindE:arrive-at=7s:refuse-chunk=5", "controller-refused", false},
      {"KindG:arrive-at=9s", "ok", true},
      {"KindA:arrive-at=10s", "image-refused", false},  // takes UFW images only
      {"KindG:arrive-at=12s:pull-out-at=12300ms", "gone", false},
      {"KindE:arrive-at=14s", "ok", true},
      {"KindE:arrive-at=60s", "ok", true},
  };
  for (const Row& row : rows) Plug(row.spelling);
  const auto csv = std::filesystem::path(image.Path()).replace_extension(".csv");
  std::filesystem::remove(csv);
  const StationRun run = Invoke({"--json", "watch", image.Path(), "--count", "10", "--summary", csv.string()});

  std::map<std::string, std::vector<std::string>> expected;
  for (std::size_t i = 0; i < std::size(rows); ++i) expected[Port(i)] = {rows[i].code};
  EXPECT_EQ(run.Codes(), expected);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].spelling);
    EXPECT_EQ(run.Found()[Port(i)], 1);  // found once: never updated twice
    EXPECT_EQ(Written(i), rows[i].updated);
    EXPECT_EQ(bus->Controller(i).Version() == kImageVersion, rows[i].updated);
  }
  const auto results = run.Named("result");
  const auto refused = std::find_if(results.begin(), results.end(), [](auto& r) { return r["code"] == "controller-refused"; });
  ASSERT_NE(refused, results.end());
  EXPECT_EQ((*refused)["holds"], "loader-erased");
  EXPECT_TRUE(bus->IsPresent(4));  // still there at the end, and not taken again
  // The untouched ones are skipped, not failures; the first failure decides.
  for (const auto& result : results)
    EXPECT_EQ(result["skipped"], result["code"] == "image-refused") << result;
  const nlohmann::json& summary = run.events.back();
  EXPECT_EQ(summary["event"], "summary");
  EXPECT_EQ(summary["handled"], 10);
  EXPECT_EQ(summary["confirmed"], 6);
  EXPECT_EQ(summary["skipped"], 2);
  EXPECT_EQ(summary["failed"], 2);
  // In the order they ended (the refused one tries again and again, and
  // ends after the one pulled out later).
  const auto firstFailure = std::find_if(results.begin(), results.end(), [](auto& r) {
    return r["ok"] == false && r["skipped"] == false;
  });
  ASSERT_NE(firstFailure, results.end());
  EXPECT_EQ(summary["firstFailure"], (*firstFailure)["port"]);
  EXPECT_EQ(run.exitCode, (*firstFailure)["exitCode"]);
  EXPECT_EQ(summary["exitCode"], run.exitCode);
  EXPECT_NE(run.exitCode, kExitOk);
  // The one pulled out is gone from the board.
  bool unplugged = false;
  for (const auto& event : run.Named("unplugged")) unplugged |= event["port"] == Port(7);
  EXPECT_TRUE(unplugged);

  const auto lines = CsvLines(csv);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], CSummaryFile::kHeader);
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,sim-port-\d+,Kind[A-G],v?[0-9.]+,(v2\.31)?,[a-z-]+,.*)");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], shape)) << lines[i];
    // In the order they ended, as the JSON results.
    EXPECT_NE(lines[i].find("," + results[i - 1]["port"].get<std::string>() + ","), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("," + results[i - 1]["code"].get<std::string>() + ","), std::string::npos) << lines[i];
  }
  std::filesystem::remove(csv);
}

// A controller that ended other than confirmed stays on its port, not
// taken again while it is there (a second controller arrives late, so that
// the station goes on meanwhile); unplugged and plugged in again, it is the
// next controller on that port, and that run recovers it.
TEST_F(Watch, AFailedControllerStaysUntilUnpluggedAndIsThenRecovered) {
  struct Row {
    const char* spelling;
    std::optional<Millis> pulledOutAt, pluggedBackAt;
    std::vector<std::string> codes;  // of its port's controllers, in order
    int exitCode;
    bool written;
  };
  const std::vector<Row> rows = {
      // Pulled out while it is written, plugged in again into its loader.
      {"KindE", 1500, 5000, {"gone", "ok"}, kExitControllerFailed, true},
      {"KindG", 300, 4000, {"gone", "ok"}, kExitControllerFailed, true},
      // Refused in its loader; a new cable does not make it take the image.
      {"KindE:refuse-chunk=5", 120000, 121000, {"controller-refused", "controller-refused"}, kExitControllerFailed, false},
      // Written, but it restarts with its old version: still there at the end.
      {"KindE:keep-version", std::nullopt, std::nullopt, {"not-confirmed"}, kExitControllerFailed, true},
      // Never back from its switch: its port is empty, and so free.
      {"KindE:never-back", std::nullopt, std::nullopt, {"not-back"}, kExitNotReturned, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.spelling);
    users.clear();
    bus = std::make_unique<CSimBus>(virtualClock);
    const std::size_t index = Plug(row.spelling);
    if (row.pulledOutAt) bus->ScheduleUnplug(index, *row.pulledOutAt);
    if (row.pluggedBackAt) bus->SchedulePlugIn(index, *row.pluggedBackAt);
    Plug("KindG:arrive-at=40s");
    const StationRun run = Invoke({"--json", "watch", image.Path(), "--count", std::to_string(row.codes.size() + 1)});
    EXPECT_EQ(run.Codes()[Port(index)], row.codes);
    EXPECT_EQ(run.Found()[Port(index)], static_cast<int>(row.codes.size()));
    EXPECT_EQ(run.Codes()[Port(index + 1)], std::vector<std::string>{"ok"});
    EXPECT_EQ(Written(index), row.written);
    EXPECT_EQ(run.exitCode, row.exitCode);
    bool freed = false;
    for (const auto& event : run.Named("unplugged")) freed |= event["port"] == Port(index);
    EXPECT_EQ(freed, row.pulledOutAt.has_value() || row.codes[0] == "not-back");
  }
}

// Ctrl-C during a run: that run stops at its next safe point and says what
// the controller holds, no controller is taken after it (one plugged in
// later is left as it was), the station ends 128 + the signal; a second
// station recovers the controller from its loader.
TEST_F(Watch, ASignalStopsAtASafePointAndASecondStationRecovers) {
  Plug("KindE");
  Plug("KindE:arrive-at=30s");
  clock.interruptAt = virtualClock.Now() + 1500;  // while the first is being written
  const StationRun stopped = Invoke({"--json", "watch", image.Path()});
  EXPECT_EQ(stopped.exitCode, ExitCodeOfSignal(SIGINT));
  ASSERT_EQ(stopped.Named("result").size(), 1u);
  const nlohmann::json result = stopped.Named("result")[0];
  EXPECT_EQ(result["code"], "interrupted");
  EXPECT_EQ(result["holds"], "loader-erased");
  EXPECT_NE(result["reason"].get<std::string>().find("interrupted by signal"), std::string::npos);
  EXPECT_EQ(stopped.events.back()["signal"], SIGINT);
  EXPECT_FALSE(Written(0));
  EXPECT_EQ(stopped.Found().count(Port(1)), 0u);

  source.Reset();
  clock.interruptAt = std::numeric_limits<Millis>::max();
  const StationRun second = Invoke({"--json", "watch", image.Path(), "--count", "2"});
  EXPECT_EQ(second.exitCode, kExitOk);
  EXPECT_EQ(second.Codes()[Port(0)], std::vector<std::string>{"ok"});
  EXPECT_EQ(second.Codes()[Port(1)], std::vector<std::string>{"ok"});
  EXPECT_TRUE(Written(0));
  EXPECT_TRUE(Written(1));
  // A signal while nothing runs: the station's end is what it handled.
  bus->Unplug(0);
  bus->Unplug(1);
  clock.interruptAt = virtualClock.Now() + 5000;
  const StationRun idle = Invoke({"--json", "watch", image.Path()});
  EXPECT_EQ(idle.exitCode, kExitOk);
  EXPECT_EQ(idle.events.back()["handled"], 0);
}

// On a terminal: the status line, the last finished, a line per port that
// tells its controller's end and to unplug it, and the tally at the end.
TEST_F(Watch, TheBoardOnATerminal) {
  Plug("KindE");
  Plug("KindF:arrive-at=3s");
  const StationRun run = Invoke({"watch", image.Path(), "--count", "2", "--last", "3"}, true);
  EXPECT_EQ(run.exitCode, kExitOk) << run.err;
  EXPECT_NE(run.out.find("#1  sim-port-1  KindE  v1.00 \u2192 v2.31  ok"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("#2  sim-port-2  KindF  v1.00  skipped: image refused"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("sim-port-1  KindE  v1.00 \u2192 v2.31  ok; unplug it"), std::string::npos);
  EXPECT_NE(run.out.find("station ended, 2 handled: 1 confirmed, 0 failed, 1 skipped\n"), std::string::npos);
}

// Standard output that takes nothing (a closed pipe, a full disk): the
// station stops as on a signal, takes no further controller, and says so
// in its exit status.
TEST_F(Watch, AnOutputThatTakesNothingStopsTheStation) {
  Plug("KindE");
  Plug("KindE:arrive-at=30s");
  std::ostringstream out, err;
  out.setstate(std::ios::badbit);
  const std::string imagePath = image.Path();
  const char* argv[] = {"zarvo-update", "--json", "watch", imagePath.c_str()};
  CliEnvironment env{.out = out, .err = err, .clock = &clock, .backend = bus.get(), .interrupt = &signal};
  EXPECT_EQ(RunCommandLine(static_cast<int>(std::size(argv)), argv, env), kExitCannotWriteOutput);
  // Neither was finished: no station output, no update.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(bus->Controller(i).Version(), 100) << i;
  EXPECT_NE(err.str().find("standard output"), std::string::npos) << err.str();
}

TEST_F(Watch, WrongUseAndFilesItCannotUse) {
  CTempImage broken(LoaderHeader(0x4104, 3000), payload, -100);
  const auto folder = std::filesystem::temp_directory_path();
  struct Row {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  const std::vector<Row> rows = {
      {{"watch", image.Path(), "--device", "/dev/hidraw0"}, kExitUsage, "--device does not go with it"},
      {{"watch", image.Path(), "--count", "0"}, kExitUsage, "--count"},
      {{"watch", broken.Path()}, kExitImageRefused, "image refused"},
      {{"watch", image.Path() + ".none"}, kExitCannotRead, ""},
      {{"watch", image.Path(), "--summary", folder.string()}, kExitCannotCreate, "cannot write the summary"},
  };
  Plug("KindE");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.back());
    StationRun run;
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "zarvo-update");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    CliEnvironment env{.out = out, .err = err, .clock = &clock, .backend = bus.get(), .interrupt = &signal};
    EXPECT_EQ(RunCommandLine(static_cast<int>(argv.size()), argv.data(), env), row.exitCode);
    EXPECT_NE((out.str() + err.str()).find(row.says), std::string::npos) << out.str() << err.str();
  }
  EXPECT_FALSE(Written(0));  // none of them touched the controller
}

// The summary is appended: a second station adds its lines under the
// first's, with one header; a reason with commas and quotes stays one field.
TEST_F(Watch, TheSummaryIsAppendedAndItsFieldsAreQuoted) {
  const std::pair<const char*, const char*> fields[] = {
      {"plain", "plain"},
      {"a, b", "\"a, b\""},
      {"say \"x\"", "\"say \"\"x\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"", ""},
  };
  for (const auto& [text, written] : fields) EXPECT_EQ(CsvField(text), written);

  const auto csv = std::filesystem::path(image.Path()).replace_extension(".sum.csv");
  std::filesystem::remove(csv);
  Plug("KindE");
  EXPECT_EQ(Invoke({"--json", "watch", image.Path(), "--count", "1", "--summary", csv.string()}).exitCode, kExitOk);
  bus->Unplug(0);
  Plug("KindC:arrive-at=1s");  // its loader reports another product
  EXPECT_EQ(Invoke({"--json", "watch", image.Path(), "--count", "1", "--summary", csv.string()}).exitCode,
            kExitImageRefused);
  const auto lines = CsvLines(csv);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], CSummaryFile::kHeader);
  EXPECT_NE(lines[1].find(",sim-port-1,KindE,v1.00,v2.31,ok,"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(",sim-port-2,KindC,v1.00,,image-refused,\"image refused: "), std::string::npos) << lines[2];
  std::filesystem::remove(csv);
}

// A controller that waits in its loader at a port whose update was cut
// short is given the rest of that update, with its image and under its
// CRC-32, whether it waits at the start or comes back later; the JSON lines
// and the summary say so. A controller with nothing to finish gets the
// station's own image.
TEST_F(Watch, ACutShortUpdateIsFinishedWithItsOwnImage) {
  KeepJournals();
  const std::vector<std::uint8_t> older = MakePayload(3000, 2);
  const CTempImage cutImage(LoaderHeader(0x4104, 3000, 205), older);
  const std::string cutPath = std::filesystem::absolute(cutImage.Path()).string();
  for (int i = 0; i < 2; ++i) CutShort(Plug("KindE:unplug-at=3"), cutImage);
  ASSERT_EQ(Journals().size(), 2u);
  bus->PlugIn(0);                // waits at the station's start
  bus->SchedulePlugIn(1, 5000);  // comes back while it runs
  Plug("KindE:arrive-at=8s");    // nothing to finish
  const auto csv = std::filesystem::path(image.Path()).replace_extension(".cut.csv");
  std::filesystem::remove(csv);
  const StationRun run = Invoke({"--json", "watch", image.Path(), "--count", "3", "--summary", csv.string()});
  EXPECT_EQ(run.exitCode, kExitOk) << run.out;
  const std::map<std::string, std::vector<std::string>> ok{{Port(0), {"ok"}}, {Port(1), {"ok"}}, {Port(2), {"ok"}}};
  EXPECT_EQ(run.Codes(), ok);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bus->Controller(i).ReadMemory(kWriteBase, older.size()), older);
    EXPECT_EQ(bus->Controller(i).Version(), 205);
  }
  EXPECT_TRUE(Written(2));
  EXPECT_EQ(bus->Controller(2).Version(), kImageVersion);
  EXPECT_TRUE(Journals().empty());

  const auto told = run.Named("cut-short");
  ASSERT_EQ(told.size(), 2u);
  for (const auto& event : told) {
    EXPECT_EQ(event["finishing"], true) << event;
    EXPECT_EQ(event["image"], cutPath);
    EXPECT_EQ(event["phase"], "writing");
  }
  for (const auto& result : run.Named("result")) {
    if (result["port"] == Port(2)) {
      EXPECT_FALSE(result.contains("cutShort")) << result;
      continue;
    }
    ASSERT_TRUE(result.contains("cutShort")) << result;
    EXPECT_EQ(result["cutShort"]["image"], cutPath);
    EXPECT_EQ(result["cutShort"]["crc32"], told[0]["crc32"]);
    EXPECT_EQ(result["version"], "v2.05");
  }
  const auto lines = CsvLines(csv);
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const bool own = lines[i].find("," + Port(2) + ",") != std::string::npos;
    EXPECT_TRUE(lines[i].ends_with(own ? ",ok,," : ",ok,," + CsvField(cutPath))) << lines[i];
  }
  std::filesystem::remove(csv);
}

// On a terminal the board says it above its lines, and the port's line
// keeps it once the run has ended.
TEST_F(Watch, TheBoardSaysWhichUpdateWasFinished) {
  KeepJournals();
  const CTempImage cutImage(LoaderHeader(0x4104, 3000, 205), MakePayload(3000, 2));
  const std::string cutPath = std::filesystem::absolute(cutImage.Path()).string();
  CutShort(Plug("KindE:unplug-at=3"), cutImage);
  bus->PlugIn(0);
  const StationRun run = Invoke({"watch", image.Path(), "--count", "1"}, true);
  EXPECT_EQ(run.exitCode, kExitOk) << run.err;
  EXPECT_NE(run.out.find("finishing the update of KindE on port " + Port(0) + " (cut short while writing) with " +
                         Escaped(cutPath)),
            std::string::npos)
      << run.out;
  std::ifstream file(cutPath, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(run.out.find("v2.05  ok  (finish of a cut-short update, with " + Escaped(cutPath) + " (CRC-32 " +
                         FormatCrc32(ComputeCrc32(bytes)) + ")); unplug it"),
            std::string::npos)
      << run.out;
}

// A journal whose image has been rebuilt or removed is said, with the
// command line's words, and never used: the controller gets the station's
// own image, which its run checks as any other.
TEST_F(Watch, AJournalWhoseImageChangedOrWentIsReportedAndNotUsed) {
  KeepJournals();
  const CTempImage rebuilt(LoaderHeader(0x4104, 3000, 205), MakePayload(3000, 3));
  struct Row {
    const char* name;
    bool rebuild;  // else removed
    const char* code;
    const char* says;
    bool terminal;
  };
  const Row rows[] = {
      {"rebuilt", true, "image-changed", "has changed since (CRC-32 ", false},
      {"removed", false, "image-gone", "cannot read ", false},
      {"rebuilt, on a terminal", true, "image-changed", "cannot be finished: ", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    users.clear();
    bus = std::make_unique<CSimBus>(virtualClock);
    const CTempImage cutImage(LoaderHeader(0x4104, 3000, 205), MakePayload(3000, 2));
    CutShort(Plug("KindE:unplug-at=3"), cutImage);
    ASSERT_EQ(Journals().size(), 1u);
    if (row.rebuild)
      Rebuild(cutImage.Path(), rebuilt);
    else
      std::filesystem::remove(cutImage.Path());
    bus->PlugIn(0);
    const StationRun run = row.terminal ? Invoke({"watch", image.Path(), "--count", "1"}, true)
                                        : Invoke({"--json", "watch", image.Path(), "--count", "1"});
    EXPECT_EQ(run.exitCode, kExitOk) << run.out << run.err;
    EXPECT_TRUE(Written(0));  // the station's own image, not the journal's
    EXPECT_EQ(bus->Controller(0).Version(), kImageVersion);
    if (row.terminal) {
      EXPECT_NE(run.out.find("zarvo-update: the update of KindE on port " + Port(0) + " (cut short while writing) " +
                             row.says),
                std::string::npos)
          << run.out;
      EXPECT_EQ(run.out.find("finish of a cut-short update"), std::string::npos) << run.out;
      continue;
    }
    const auto told = run.Named("cut-short");
    ASSERT_EQ(told.size(), 1u) << run.out;
    EXPECT_EQ(told[0]["finishing"], false);
    EXPECT_EQ(told[0]["code"], row.code);
    EXPECT_NE(told[0]["reason"].get<std::string>().find(row.says), std::string::npos) << told[0];
    EXPECT_FALSE(run.Named("result").at(0).contains("cutShort"));
  }
}

// The station shows its image's CRC-32 once and opens the file afresh for
// each controller: a file rebuilt between two arrivals is refused for the
// second, before anything is sent to it, and the station stops there rather
// than take every later controller only to refuse it.
TEST_F(Watch, AnImageRebuiltWhileTheStationRunsIsNotWritten) {
  const CTempImage rebuilt(LoaderHeader(0x4104, 3000, kImageVersion), MakePayload(3000, 4));
  Plug("KindE");
  const std::size_t late = Plug("KindE:arrive-at=20s");
  const std::size_t later = Plug("KindE:arrive-at=60s");
  const auto flashBefore = bus->Controller(late).Flash().Bytes();
  clock.DoOnceAt(virtualClock.Now() + 10000, [&] { Rebuild(image.Path(), rebuilt); });
  const StationRun run = Invoke({"--json", "watch", image.Path(), "--count", "3"});
  EXPECT_EQ(run.Codes()[Port(0)], std::vector<std::string>{"ok"});
  EXPECT_TRUE(Written(0));
  const auto results = run.Named("result");
  ASSERT_EQ(results.size(), 2u);
  const nlohmann::json& second = results[1];
  EXPECT_EQ(second["port"], Port(late));
  EXPECT_EQ(second["code"], "file-problem") << second;
  EXPECT_EQ(second["holds"], "unchanged");
  EXPECT_NE(second["reason"].get<std::string>().find(image.Path() + " has changed since it was checked (CRC-32 " +
                                                     run.Named("image").at(0)["crc32"].get<std::string>() + " then, "),
            std::string::npos)
      << second;
  EXPECT_EQ(bus->Controller(late).Version(), 100);
  EXPECT_EQ(bus->Controller(late).Flash().Bytes(), flashBefore);
  EXPECT_EQ(run.exitCode, kExitCannotRead);
  EXPECT_NE(run.err.find("is no longer the image the station showed; the station stops"), std::string::npos) << run.err;
  EXPECT_TRUE(bus->Controller(later).Log().empty()) << bus->Controller(later).DescribeLog();
  EXPECT_EQ(run.Named("summary").at(0)["handled"], 2);
}

}  // namespace
}  // namespace zarvo::cli
