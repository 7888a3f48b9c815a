// Traces: recorded from the simulated controller, replayed without it.
//
// tests/traces/ holds one trace per identity's update and per important
// failure. With ZARVO_RECORD_TRACES=1 the fixture test records them again
// instead of replaying them (scripts/record-traces.sh).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include "cli/Commands.h"
#include "cli/Session.h"
#include "protocol/Protocol.h"
#include "sim/SimFaults.h"
#include "support/ImageFiles.h"
#include "trace/Trace.h"

namespace zarvo::cli {
namespace {

namespace fs = std::filesystem;

struct CliRun {
  int exitCode;
  std::string out;
  std::string err;
};

CliRun Invoke(std::vector<std::string> args, std::function<void(CSimSession&)> configure = {},
              std::function<void(CSimSession&)> inspect = {}) {
  args.insert(args.begin(), "zarvo-update");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  CVirtualClock clock;
  CliEnvironment env{.out = out, .err = err, .clock = &clock, .configureSimulation = std::move(configure),
                     .inspectSimulation = std::move(inspect)};
  const int code = RunCommandLine(static_cast<int>(argv.size()), argv.data(), env);
  return {code, out.str(), err.str()};
}

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A file under the temporary folder, removed after the test.
class CTempFile {
 public:
  explicit CTempFile(const std::string& name, const std::string& text = {}) {
    m_Path = fs::temp_directory_path() / ("zarvo-trace-" + std::to_string(::getpid()) + "-" + name);
    if (!text.empty()) std::ofstream(m_Path, std::ios::binary) << text;
  }
  ~CTempFile() {
    std::error_code ignored;
    fs::remove(m_Path, ignored);
  }
  std::string Path() const { return m_Path.string(); }

 private:
  fs::path m_Path;
};

struct Fixture {
  const char* trace;
  const char* kind;
  const char* image;  // in samples/
  int exitCode;
  std::vector<SimFault> faults;
  const char* productCode = nullptr;  // what the loader reports, when not its own
};

const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> fixtures = {
      {"a-to-u.jsonl", "KindA", "ufw.dat", 0, {}},
      {"b-to-c.jsonl", "KindB", "loader-4102.dat", 0, {}},
      {"c.jsonl", "KindC", "loader-4102.dat", 0, {}},
      {"d.jsonl", "KindD", "loader-4103.dat", 0, {}},
      // A loader that reports 0x4108 keeps its firmware and version word elsewhere.
      {"d-4108.jsonl", "KindD", "loader-4108.dat", 0, {}, "0x4108"},
      {"e-to-g.jsonl", "KindE", "loader-4104.dat", 0, {}},
      {"f-to-g.jsonl", "KindF", "loader-4105.dat", 0, {}},
      {"g.jsonl", "KindG", "loader-4104.dat", 0, {}},
      {"u.jsonl", "KindU", "ufw.dat", 0, {}},
      // The image is for another loader: refused before anything is sent that changes the controller.
      {"c-image-refused.jsonl", "KindC", "ufw.dat", 65, {}},
      // The loader refuses a chunk.
      {"c-chunk-refused.jsonl", "KindC", "loader-4102.dat", 74,
       {{.kind = SimFaultKind::ErrorStatus, .nth = 6, .command = 3, .count = 0}}},
      // The loader stops answering mid-transfer.
      {"c-silent-loader.jsonl", "KindC", "loader-4102.dat", 74,
       {{.kind = SimFaultKind::LoseAnswer, .nth = 13, .command = 3, .count = 0}}},
      // The controller is unplugged mid-transfer and does not come back.
      {"c-unplugged.jsonl", "KindC", "loader-4102.dat", 74,
       {{.kind = SimFaultKind::LeaveBus, .nth = 20, .command = 3}}},
  };
  return fixtures;
}

fs::path TracePath(const Fixture& fixture) { return fs::path(ZARVO_TRACES_DIR) / fixture.trace; }
std::string ImagePath(const Fixture& fixture) { return std::string(ZARVO_SAMPLES_DIR) + "/" + fixture.image; }

void RecordFixture(const Fixture& fixture) {
  // From the samples folder, so that the trace names the image without this machine's paths.
  const fs::path before = fs::current_path();
  fs::current_path(ZARVO_SAMPLES_DIR);
  const auto faults = fixture.faults;
  std::vector<std::string> args{"--simulate", fixture.kind};
  if (fixture.productCode) args.insert(args.end(), {"--sim-product-code", fixture.productCode});
  args.insert(args.end(), {"--record", "../tests/traces/" + std::string(fixture.trace), "update", fixture.image});
  const CliRun run = Invoke(args,
                         [faults](CSimSession& session) {
                           for (const SimFault& fault : faults) session.Controller().AddFault(fault);
                         });
  fs::current_path(before);
  EXPECT_EQ(run.exitCode, fixture.exitCode) << run.err;
}

// The bytes every identity's update puts on the wire, and the failures, held
// against every later change of the tool.
TEST(Traces, EveryFixtureReplaysToItsEnd) {
  const bool record = std::getenv("ZARVO_RECORD_TRACES") != nullptr;
  for (const Fixture& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.trace);
    if (record) RecordFixture(fixture);
    const CliRun run = Invoke({"replay", TracePath(fixture).string(), ImagePath(fixture)});
    EXPECT_EQ(run.exitCode, fixture.exitCode) << run.err;
    EXPECT_NE(run.err.find("replay matched "), std::string::npos) << run.err;
  }
}

// Each fixture's 40th write (or its last) gets one byte changed, the first,
// one in the middle or the last: the replay names that event, the interface,
// the offset and both values.
TEST(Traces, OneChangedByteOnTheWireStopsTheReplayThere) {
  const auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  for (const Fixture& fixture : Fixtures()) {
    std::istringstream in(ReadText(TracePath(fixture)));
    std::vector<nlohmann::json> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    std::size_t chosen = 0, writes = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].value("ev", "") == "write" && ++writes <= 40) chosen = i;
    ASSERT_GT(writes, 0u) << fixture.trace;
    const nlohmann::json write = lines[chosen];
    const std::string hex = write["hex"];
    const std::size_t size = hex.size() / 2;
    ASSERT_GT(size, 2u) << fixture.trace;
    for (const std::size_t offset : {std::size_t{0}, size / 2, size - 1}) {
      SCOPED_TRACE(std::string(fixture.trace) + ", byte " + std::to_string(offset));
      const std::string recorded = hex.substr(offset * 2, 2);
      const std::string changed = recorded == "a5" ? "5a" : "a5";
      std::string changedHex = hex;
      changedHex.replace(offset * 2, 2, changed);
      lines[chosen]["hex"] = changedHex;
      std::string text;
      for (const auto& line : lines) text += line.dump() + "\n";
      lines[chosen] = write;
      CTempFile trace(fixture.trace, text);

      const CliRun run = Invoke({"replay", trace.Path(), ImagePath(fixture)});
      EXPECT_EQ(run.exitCode, kExitReplayDiffers) << run.err;
      // The trace holds the changed byte; the tool still writes the one it wrote.
      const std::string expected = "replay differs at event " + std::to_string(write["n"].get<int>()) + " (" +
                                   write["path"].get<std::string>() + "): byte " + std::to_string(offset) +
                                   " of the write: the tool wrote 0x" + upper(recorded) + ", the trace has 0x" +
                                   upper(changed) + "\n";
      EXPECT_NE(run.err.find(expected), std::string::npos) << run.err;
    }
  }
}

// Recording changes nothing of the run, and the recorded run replays: an
// update (with the arrival of the loader) and a list, as text and as JSON.
TEST(Traces, RecordedRunsReplay) {
  const std::string image = std::string(ZARVO_SAMPLES_DIR) + "/loader-4104.dat";
  const std::vector<std::vector<std::string>> commands = {
      {"--simulate", "KindE", "update", image},
      {"--json", "--simulate", "KindE", "update", image},
      {"--simulate", "KindD", "list"},
      {"--simulate", "KindU", "--json", "list"},
      {"inspect", image},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[command.size() - 1]);
    CTempFile trace("round-trip.jsonl");
    const CliRun plain = Invoke(command);
    auto recordedCommand = command;
    recordedCommand.insert(recordedCommand.begin(), {"--record", trace.Path()});
    const CliRun recorded = Invoke(recordedCommand);
    EXPECT_EQ(recorded.exitCode, plain.exitCode);
    EXPECT_EQ(recorded.out, plain.out);

    const std::string text = ReadText(trace.Path());
    std::string error;
    const auto parsed = ParseTrace(text, &error);
    ASSERT_TRUE(parsed) << error;
    ASSERT_TRUE(parsed->result);
    EXPECT_EQ(parsed->result->exitCode, plain.exitCode);

    const CliRun replay = Invoke({"replay", trace.Path()});
    EXPECT_EQ(replay.exitCode, plain.exitCode) << replay.err;
    // Every event of the trace but the result line was passed.
    EXPECT_NE(replay.err.find("replay matched " + std::to_string(parsed->events.size()) + " events\n"),
              std::string::npos)
        << replay.err;
    EXPECT_EQ(replay.out, plain.out);
  }
}

// A trace that cannot be written is told; the run's own failure keeps its exit code.
TEST(Traces, UnwritableTraceIsTold) {
  const std::string samples = ZARVO_SAMPLES_DIR;
  const struct {
    std::vector<std::string> command;
    int exitCode;
  } rows[] = {
      {{"--simulate", "KindC", "update", samples + "/loader-4102.dat"}, kExitCannotCreate},
      {{"--simulate", "KindC", "update", samples + "/ufw.dat"}, kExitImageRefused},
  };
  for (const auto& row : rows) {
    auto command = row.command;
    command.insert(command.begin(), {"--record", "/nonexistent/trace.jsonl"});
    const CliRun run = Invoke(command);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    EXPECT_NE(run.err.find("zarvo-update: cannot write the trace /nonexistent/trace.jsonl"), std::string::npos)
        << run.err;
  }
}

// The trace never goes over a file the run reads: not over the image, by its
// name or through a link, nor over a device named with --device. The run is
// refused before anything is sent, and the file stays as it was.
TEST(Traces, TraceIsNeverWrittenOverAnInputOfTheRun) {
  const test::CTempImage image(test::LoaderHeader(0x4102, 700), test::MakePayload(700));
  const std::string before = ReadText(image.Path());
  CTempFile link("image-link.dat");
  std::error_code linkError;
  fs::create_symlink(image.Path(), link.Path(), linkError);
  const struct {
    std::vector<std::string> args;
    bool needsLink;
  } rows[] = {
      {{"--record", image.Path(), "--simulate", "KindC", "update", image.Path()}, false},
      {{"--simulate", "KindC", "update", image.Path(), "--record", image.Path()}, false},
      {{"--record", link.Path(), "--simulate", "KindC", "update", image.Path()}, true},
      {{"--json", "--record", image.Path(), "inspect", image.Path()}, false},
      {{"--record", image.Path(), "--simulate", "KindC", "--device", image.Path(), "list"}, false},
  };
  for (const auto& row : rows) {
    if (row.needsLink && linkError) continue;  // no links on this file system
    SCOPED_TRACE(row.args[0] + " " + row.args[1] + " " + row.args[2]);
    std::size_t received = 0;
    const CliRun run = Invoke(row.args, {}, [&received](CSimSession& session) {
      received = session.Controller().Log().size();
    });
    EXPECT_EQ(run.exitCode, kExitUsage) << run.err;
    EXPECT_NE(run.err.find("--record would write the trace over"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(received, 0u);
    EXPECT_TRUE(ReadText(image.Path()) == before) << "the image was overwritten";
  }
#ifndef _WIN32
  // Nor into a controller's node, where it would go out as reports.
  std::size_t received = 0;
  const CliRun run = Invoke({"--record", "/dev/hidraw99", "--simulate", "KindC", "update", image.Path()}, {},
                            [&received](CSimSession& session) { received = session.Controller().Log().size(); });
  EXPECT_EQ(run.exitCode, kExitUsage) << run.err;
  EXPECT_NE(run.err.find("--record would write the trace into the controller's node /dev/hidraw99"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(received, 0u);
#endif
}

#ifndef _WIN32
// Only the names of the files in the folder beside the path, to see that no
// temporary file is left behind.
std::vector<std::string> NamesBeside(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path()))
    if (entry.path().filename().string().find(fs::path(path).filename().string()) != std::string::npos)
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A trace that cannot be written in full (the disk fills: here, the file
// size limit) leaves the earlier trace as it was, and the result line says
// the exit code the process ends with.
TEST(Traces, TraceThatCannotBeWrittenInFullLeavesTheEarlierFile) {
  const std::string samples = ZARVO_SAMPLES_DIR;
  CTempFile earlier("earlier.jsonl", "the earlier trace\n");
  const auto namesBefore = NamesBeside(earlier.Path());
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit small{4096, limit.rlim_max};
  const auto previous = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const CliRun run = Invoke({"--json", "--record", earlier.Path(), "--simulate", "KindC", "update",
                             samples + "/loader-4102.dat"});
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, previous);
  EXPECT_EQ(run.exitCode, kExitCannotCreate) << run.err;
  EXPECT_NE(run.err.find("cannot write the trace " + earlier.Path() + ": File too large"), std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadText(earlier.Path()) == "the earlier trace\n") << "the earlier trace was overwritten";
  EXPECT_EQ(NamesBeside(earlier.Path()), namesBefore);
  const auto last = nlohmann::json::parse(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1));
  EXPECT_EQ(last["exitCode"], kExitCannotCreate);
}

// What is not a regular file is written into, never renamed over: a device
// stays what it was. The last JSON line carries the exit code the process
// ends with, for one controller and for several.
TEST(Traces, TraceIntoADevice) {
  const std::string image = std::string(ZARVO_SAMPLES_DIR) + "/loader-4102.dat";
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* reason;  // of the trace's failure
  } rows[] = {
      {{"--json", "--record", "/dev/null", "--simulate", "KindC", "update", image}, 0, nullptr},
      {{"--json", "--record", "/dev/full", "--simulate", "KindC", "update", image}, kExitCannotCreate,
       "No space left on device"},
      {{"--json", "--record", "/dev/full", "--simulate", "KindC,KindC", "update", "--all", image}, kExitCannotCreate,
       "No space left on device"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args[2] + " " + row.args[4]);
    const CliRun run = Invoke(row.args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    if (row.reason) {
      EXPECT_NE(run.err.find("cannot write the trace " + row.args[2] + ": " + row.reason), std::string::npos)
          << run.err;
    }
    const auto last = nlohmann::json::parse(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1));
    EXPECT_EQ(last["exitCode"], row.exitCode) << last;
    struct stat status {};
    ASSERT_EQ(::stat(row.args[2].c_str(), &status), 0);
    EXPECT_FALSE(S_ISREG(status.st_mode));
  }
}
#endif

// A line of exactly `length` bytes: front, as many 'x' as it takes, back.
std::string LineOfLength(const std::string& front, const std::string& back, std::size_t length) {
  return front + std::string(length - front.size() - back.size(), 'x') + back;
}

// A file that is not a whole trace ends the replay with exit 66 and the line
// that is wrong; a trace that ends before the run does is a difference.
TEST(Traces, DamagedTracesAreToldNotCrashedOn) {
  const std::string head =
      R"({"format":"zarvo-trace","version":1,"tool":"zarvo-update","system":"linux","start":"","args":["zarvo-update","list"]})"
      "\n";
  const struct {
    const char* name;
    std::string text;
    int exitCode;
    const char* says;
  } rows[] = {
      {"empty", "", kExitCannotRead, "line 0: the trace is empty"},
      {"not JSON", "PK\x03\x04 zip\n", kExitCannotRead, "line 1: not a JSON object"},
      {"another format", "{\"format\":\"other\"}\n", kExitCannotRead, "line 1: not a zarvo-trace head line"},
      {"newer version", R"({"format":"zarvo-trace","version":9,"args":[]})" "\n", kExitCannotRead,
       "line 1: trace format version 9 is newer"},
      {"cut mid-line", head + R"({"n":1,"t":0,"ev":"enumerate","devi)", kExitCannotRead,
       "line 2: not a JSON object (the trace is cut short)"},
      {"bad hex", head + R"({"n":1,"t":0,"ev":"write","path":"p","hex":"0g","ok":true})" "\n", kExitCannotRead,
       "line 2: \"hex\" is not hex bytes"},
      {"short read", head + R"({"n":1,"t":0,"ev":"read","path":"p","hex":"00"})" "\n", kExitCannotRead,
       "line 2: a read holds 1 bytes, not 64"},
      {"wrong type", head + R"({"n":"1","t":0,"ev":"close"})" "\n", kExitCannotRead,
       "line 2: \"n\" is not a number"},
      {"no command", R"({"format":"zarvo-trace","version":1,"args":["zarvo-update","pack"]})" "\n", kExitCannotRead,
       "records no list, inspect or update"},
      // A replay writes no file, whatever the trace says.
      {"a command that writes", R"({"format":"zarvo-trace","version":1,"args":["zarvo-update","update","x.dat","pack"]})" "\n",
       kExitCannotRead, "records no list, inspect or update"},
      // Runs side by side interleave by thread timing: not replayable.
      {"several with --all",
       R"({"format":"zarvo-trace","version":1,"args":["zarvo-update","--simulate","KindE,KindG","update","x.dat","--all"]})" "\n",
       kExitCannotRead, "records an update of several controllers at once"},
      {"several with --device",
       R"({"format":"zarvo-trace","version":1,"args":["zarvo-update","--device","a","--device=b","update","x.dat"]})" "\n",
       kExitCannotRead, "records an update of several controllers at once"},
      // A line is read up to a bound, and one longer is damage, whatever follows.
      {"a line over the bound",
       head + R"({"n":1,"t":0,"ev":"note","text":")" + std::string(kTraceLineLimit, 'x') + "\"}\n", kExitCannotRead,
       "is not a whole trace: line 2: longer than 1048576 bytes"},
      // Whole lines, but the run wants more than the trace holds.
      {"a line of the bound's length is read",
       head + LineOfLength(R"({"n":1,"t":0,"ev":"note","text":")", "\"}", kTraceLineLimit) + "\n",
       kExitReplayDiffers, "replay differs at the end: the tool listed the interfaces, where the trace has no more events"},
      {"no events", head, kExitReplayDiffers,
       "replay differs at the end: the tool listed the interfaces, where the trace has no more events"},
      {"ends early",
       head + R"({"n":1,"t":0,"ev":"enumerate","devices":[{"path":"sim:0","vid":31235,"pid":16642}]})" "\n",
       kExitReplayDiffers, "replay differs at the end (sim:0): the tool opened sim:0, where the trace has no more events"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CTempFile trace("damaged.jsonl", row.text);
    if (row.text.empty()) std::ofstream(trace.Path(), std::ios::binary);
    const CliRun run = Invoke({"replay", trace.Path()});
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
  }
  const CliRun missing = Invoke({"replay", "/nonexistent/trace.jsonl"});
  EXPECT_EQ(missing.exitCode, kExitCannotRead);
  EXPECT_NE(missing.err.find("cannot read the trace /nonexistent/trace.jsonl"), std::string::npos);
}

}  // namespace
}  // namespace zarvo::cli
