// The command line in-process, on the simulated bus and the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/UpdateDlg.h"
#include "cli/Commands.h"
#include "cli/Session.h"
#include "protocol/Protocol.h"
#include "support/FakeHid.h"
#include "support/ImageFiles.h"
#include "update/Run.h"

namespace zarvo::cli {
namespace {

using test::LoaderHeader;
using test::MakePayload;
using test::CTempImage;

// What one in-process run leaves behind: its exit status and both streams, captured whole. Lines()
// takes each line of standard output as a JSON document of its own, so it throws on a text line
// and fits only runs given --json. A run that printed nothing gives an empty vector, which must
// not be asked for front() or back().
struct CliRun {
  int exitCode;
  std::string out;
  std::string err;
  std::vector<nlohmann::json> Lines() const {
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }
};

// googletest builds a new fixture for each test, so the clock, the hooks and the backend pointer
// start afresh there. Within one test they carry over from one Invoke to the next: the clock keeps
// running on, and configure and backend stay set until changed.
class CommandLine : public ::testing::Test {
 protected:
  // Runs the tool's entry point as a shell would start it, with the program name put in front as
  // argv[0]. The argv pointers point into the strings of args, so args must not be changed once
  // the loop has collected them.
  CliRun Invoke(std::vector<std::string> args) {
    args.insert(args.begin(), "zarvo-update");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    // Only the counts are emptied here. flash, ufwArea and versionWord keep what the last
    // inspected run left until the inspection hook writes them again.
    received.clear();
    // The environment refers to the two local streams, so it must not outlive this call. The
    // designated initialisers have to stay in the order in which the fields are declared.
    CliEnvironment env{.out = out,
                       .err = err,
                       .clock = &clock,
                       .configureSimulation = configure,
                       .inspectSimulation =
                           [this](CSimSession& session) {
                             // The hook copies out what the tests compare later, since the session
                             // is only handed over for the length of this call. It looks at one
                             // controller; a test with several simulated ones needs a hook of its
                             // own that goes by index.
                             CSimController& c = session.Controller();
                             for (std::uint16_t code : {std::uint16_t{4}, std::uint16_t{0x50}, std::uint16_t{0x51}})
                               received[code] = c.CountReceived(code);
                             flash = c.Flash().Bytes();
                             ufwArea = c.UfwArea().Bytes();
                             versionWord = c.VersionWord();
                           },
                       .backend = backend};
    const int code = RunCommandLine(static_cast<int>(argv.size()), argv.data(), env);
    return {code, out.str(), err.str()};
  }

  CVirtualClock clock;
  std::function<void(CSimSession&)> configure;
  // What the simulated controller took and holds at the end of a run.
  std::map<std::uint16_t, std::size_t> received;
  std::vector<std::uint8_t> flash, ufwArea;
  std::uint32_t versionWord = 0;
  // Not owned. Tests that bring their own bus or fake device point this at a local object, which
  // must live through each Invoke that uses it; tests that pass --simulate leave it null.
  IHidBackend* backend = nullptr;
};

// The version of record, and the window title beside it so that neither is
// taken for the other.
TEST_F(CommandLine, VersionNamesBothVersions) {
  const CliRun run = Invoke({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  // The version is joined to its neighbours by the preprocessor's literal concatenation, so
  // ZARVO_VERSION must be defined as a quoted string. The comparison is exact, down to the
  // newline.
  EXPECT_EQ(run.out, "zarvo-update " ZARVO_VERSION " (window title \"Zarvo v1.02\")\n");
}

TEST_F(CommandLine, InspectGoodTruncatedEmptyAndMissing) {
  // The last two header arguments are the version and the beta number: 102 is shown as v1.02, and
  // 0x1A as beta1a, in hexadecimal. The check after the loop reads both back.
  CTempImage good(LoaderHeader(0x4102, 100, 102, 0x1A), MakePayload(100));
  // The header still promises 100 payload bytes while the file ends 30 bytes short, which inspect
  // has to count as exactly one problem.
  CTempImage truncated(LoaderHeader(0x4102, 100), MakePayload(100), -30);
  CTempImage empty(std::vector<std::uint8_t>{});
  // A signature or padding after the image: fit, with a word that it is not written.
  CTempImage longer(LoaderHeader(0x4102, 100), MakePayload(100), +300);
  struct Row {
    std::string path;
    int exitCode;
    std::size_t problems;
    std::vector<std::string> warnings;
  };
  for (const Row& row : {Row{good.Path(), 0, 0, {}}, Row{truncated.Path(), 65, 1, {}}, Row{empty.Path(), 65, 1, {}},
                         Row{longer.Path(), 0, 0, {"300 bytes after the image are not written"}}}) {
    // An unfit image still gets its full JSON report on standard output; only the exit status
    // turns to 65. That is why the output can be parsed for each row, the empty file included.
    const CliRun run = Invoke({"--json", "inspect", row.path});
    EXPECT_EQ(run.exitCode, row.exitCode) << row.path;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["problems"].size(), row.problems);
    // An empty list of warnings becomes the JSON array [], which is not equal to null. The field
    // must therefore be present even when there is nothing to warn about.
    EXPECT_EQ(json["warnings"], nlohmann::json(row.warnings));
    const CliRun text = Invoke({"inspect", row.path});
    for (const std::string& warning : row.warnings)
      EXPECT_NE(text.out.find("warning:       " + warning + "\n"), std::string::npos) << text.out;
    // These keys are asked of the unfit files too, so a script can read them without first looking
    // at the exit status.
    for (const char* key : {"path", "version", "crc32", "pid", "fileContent", "eraseAddress", "kind"})
      EXPECT_TRUE(json.contains(key)) << key;
  }
  const auto json = nlohmann::json::parse(Invoke({"--json", "inspect", good.Path()}).out);
  EXPECT_EQ(json["version"], "v1.02 beta1a");
  EXPECT_EQ(json["kind"], "loader");
  EXPECT_EQ(json["pid"], 0x4102);
  // A file that cannot be found ends with 66, apart from the 65 of a file that was read and found
  // unfit.
  EXPECT_EQ(Invoke({"inspect", "/nonexistent/image.dat"}).exitCode, 66);
}

// A round trip: pack builds the image and inspect, in a run of its own, has to accept it and read
// the same values back.
TEST_F(CommandLine, PackWritesAnImageThatInspectAccepts) {
  CTempImage payloadFile(std::vector<std::uint8_t>(300, 0x5A));
  const std::string out = payloadFile.Path() + ".dat";
  EXPECT_EQ(Invoke({"pack", payloadFile.Path(), "-o", out, "--pid", "0x4107", "--version", "102", "--beta", "3"}).exitCode,
            0);
  const CliRun inspect = Invoke({"--json", "inspect", out});
  EXPECT_EQ(inspect.exitCode, 0);
  const auto json = nlohmann::json::parse(inspect.out);
  EXPECT_EQ(json["kind"], "ufw");
  // A UFW image shows its version as the plain number, 102, where a loader image with the same
  // number shows v1.02. The beta number given to pack does not appear in this text.
  EXPECT_EQ(json["version"], "102");
  EXPECT_EQ(json["fileContent"], 300);
  // The packed file is not the temporary image's to delete, so it is removed by hand, before the
  // refused call below is given the same output path.
  std::remove(out.c_str());
  EXPECT_EQ(Invoke({"pack", payloadFile.Path(), "-o", out, "--pid", "x", "--version", "1"}).exitCode, 64);
}

#ifndef _WIN32
// A file name on Linux is bytes, not always UTF-8 (Windows names are UTF-16,
// which the tool always turns into valid UTF-8): every JSON line of every
// subcommand that names the file still parses, with U+FFFD for the byte.
TEST_F(CommandLine, JsonOutputNamesFilesWhoseNamesAreNotUtf8) {
  // The byte 0xFF occurs nowhere in valid UTF-8, so a copy under such a name is enough to make the
  // path undecodable. The packed file's name is built from that path and carries the byte as well.
  CTempImage image(LoaderHeader(0x4102, 700), MakePayload(700));
  const std::string path = image.Path() + "-\xFF.dat";
  std::filesystem::copy_file(image.Path(), path);
  const std::string packed = path + ".packed";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
  };
  const Row rows[] = {
      {"inspect", {"--json", "inspect", path}, 0},
      {"pack", {"--json", "pack", path, "-o", packed, "--pid", "0x4102", "--version", "1"}, 0},
      {"update", {"--json", "--simulate", "KindC", "update", path}, 0},
      {"update of a missing file", {"--json", "--simulate", "KindC", "update", path + ".missing"}, 66},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const CliRun run = Invoke(row.args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    std::vector<nlohmann::json> lines;
    // The parser throws on invalid UTF-8, so a raw byte let through to the output would show up
    // here. The search for EF BF BD, the UTF-8 form of U+FFFD, then shows that the byte was
    // replaced and not dropped.
    ASSERT_NO_THROW(lines = run.Lines()) << run.out;
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(run.out.find("\xEF\xBF\xBD"), std::string::npos) << run.out;
  }
  std::remove(path.c_str());
  std::remove(packed.c_str());
}
#endif

struct UpdateRow {
  const char* kind;
  std::uint32_t pid;
  int exitCode;
};

// Takes each identity through a whole update with an image meant for it, then pairs identities
// with images they must refuse. Each row checks the JSON events, the exit status and the
// controller's memory, so that a result line cannot claim more than was written.
TEST_F(CommandLine, UpdateEveryFamilyAndRefusals) {
  // The second row spells its identity as D, without the Kind in front; --simulate and
  // ParseDeviceKind both have to accept the short form.
  const UpdateRow rows[] = {
      {"KindC", 0x4102, 0}, {"D", 0x4103, 0},       {"KindG", 0x4104, 0},     {"KindU", 0x4107, 0},
      {"KindA", 0x4107, 0}, {"KindE", 0x4104, 0},   {"KindF", 0x4105, 0},     {"KindB", 0x4102, 0},
      {"KindC", 0x4107, 65},  // a UFW image for a standard loader
      {"KindA", 0x4102, 65},  // a loader image for a controller that takes UFW images
      {"KindC", 0x4105, 65},  // made for another loader
      {"KindE", 0x4102, 65},  // its loader reports 0x4104 (or 0x4108): refused before the switch
      {"KindB", 0x4105, 65},  // refused before the user is asked to enter the loader
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.kind) + " " + std::to_string(row.pid));
    const std::size_t size = row.pid == kUfwImagePid ? 6000 : 700;
    // The simulated controller restarts from a UFW update as v1.02.
    const std::uint16_t version = row.pid == kUfwImagePid ? 102 : 205;
    CTempImage image(LoaderHeader(row.pid, static_cast<std::uint32_t>(size), version), MakePayload(size));
    const CliRun run = Invoke({"--json", "--simulate", row.kind, "update", image.Path()});
    EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
    const auto lines = run.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front()["event"], "image");
    EXPECT_EQ(lines.back()["event"], "result");
    EXPECT_EQ(lines.back()["ok"], row.exitCode == 0);
    EXPECT_EQ(lines.back()["code"], row.exitCode == 0 ? "ok" : "image-refused");
    EXPECT_EQ(lines.back()["exitCode"], row.exitCode);
    const auto kind = ParseDeviceKind(row.kind);
    ASSERT_TRUE(kind);
    // A second controller with the same configuration that never took part in a run. It gives the
    // memory contents to compare a refused run with, and the flash base address for a successful
    // one.
    const CSimController pristine(SimControllerConfig::ForKind(*kind));
    if (row.exitCode != 0) {
      // Refused before anything was sent that changes the controller: no
      // switch request, and its memory as it was.
      EXPECT_EQ(received[0x50], 0u);
      EXPECT_EQ(received[0x51], 0u);
      EXPECT_EQ(flash, pristine.Flash().Bytes());
      EXPECT_EQ(ufwArea, pristine.UfwArea().Bytes());
    } else if (row.pid == kUfwImagePid) {
      const auto payload = MakePayload(size);
      // The UFW area starts with the payload's byte 0x200, so the first 512 bytes are left out of
      // the comparison. Of the 6000 bytes, the remaining 5488 must stand at the start of the area.
      EXPECT_TRUE(std::equal(payload.begin() + 0x200, payload.end(), ufwArea.begin()));
    } else {
      const auto payload = MakePayload(size);
      // Flash().Bytes() is indexed from the flash base, while the image is written to the absolute
      // address 0x08014000. Taking the base away turns that address into an index.
      const std::uint32_t offset = 0x08014000 - pristine.Flash().Base();
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), flash.begin() + offset));
      EXPECT_EQ(versionWord, 205u);
    }
  }
}

TEST_F(CommandLine, ControllerThatNeverReturnsEndsWith75WithinTheDeadline) {
  // The hook is set before Invoke, so the fault is in place when the run begins. KindE has to
  // switch to its loader before it can be written, and this controller never comes back from that
  // switch.
  configure = [](CSimSession& session) {
    session.Controller().AddFault({.kind = SimFaultKind::NeverReturn});
  };
  CTempImage image(LoaderHeader(0x4104, 700), MakePayload(700));
  const CliRun run = Invoke({"--json", "--simulate", "KindE", "update", image.Path()});
  EXPECT_EQ(run.exitCode, 75);
  // A minute, not a second more: the bound a slow system needs for the loader.
  EXPECT_GE(clock.Now(), kLoaderReturnDeadline);
  // The clock's own reading can stand for the length of the run because this is the only run in
  // the test. The 2000 ms leave room for what the run does besides waiting.
  EXPECT_LE(clock.Now(), kLoaderReturnDeadline + 2000u);
  EXPECT_EQ(run.Lines().back()["reason"], "the controller did not come back in its loader");
}

// Machine fields are stable English whatever the language: the phases in
// order, and the result's code.
TEST_F(CommandLine, JsonPhasesOfARunThroughTheLoaderSwitch) {
  CTempImage image(LoaderHeader(0x4104, 700), MakePayload(700));
  const CliRun run = Invoke({"--json", "--simulate", "KindE", "update", image.Path()});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // Only state lines that carry a text are collected; the others are passed over. The phase
  // "checking" is expected twice, once before the switch and once more when the controller is back
  // in its loader.
  std::vector<std::string> phases;
  for (const auto& line : run.Lines())
    if (line["event"] == "state" && line.contains("text")) phases.push_back(line["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"checking", "switching", "waiting", "checking", "erasing", "writing",
                                              "verifying", "finishing", "restarting", "confirming"}));
  // The whole object is compared, so a field added to the success result makes this fail just as a
  // changed one does. Scripts read this line, and a change to it should be deliberate.
  EXPECT_EQ(run.Lines().back(), nlohmann::json({{"event", "result"},
                                                {"ok", true},
                                                {"code", "ok"},
                                                {"exitCode", 0},
                                                {"confirmed", true},
                                                {"version", "v2.05"}}));
}

// A run ends when the controller has come back and told its version: the
// success line names the version it reports; one that comes back with the
// version it had, or does not come back, is written but not confirmed, and
// the script reads which from the code and the exit status.
TEST_F(CommandLine, TheEndIsWhatTheControllerReportsAfterItsRestart) {
  struct Row {
    const char* simulate;
    std::uint32_t pid;
    int exitCode;
    const char* said;            // on standard output when confirmed, else on standard error
    // Held as JSON and not as a string so that a row can expect null: a controller that never came
    // back has told no version.
    nlohmann::json version;      // as the JSON result reads it
  };
  const Row rows[] = {
      {"KindE", 0x4104, 0, "update finished successfully: KindE v1.00 \u2192 v2.05\n", "v2.05"},
      {"KindE:keep-version", 0x4104, 74, "update written but not confirmed: it reports v1.00\n", "v1.00"},
      // Found in its loader: the restart after the finish is its first switch.
      {"KindC:never-back", 0x4102, 75, "update written but not confirmed: it did not come back within 15 s\n",
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.simulate);
    CTempImage image(LoaderHeader(row.pid, 700), MakePayload(700));
    const CliRun text = Invoke({"--simulate", row.simulate, "update", image.Path()});
    EXPECT_EQ(text.exitCode, row.exitCode) << text.out << text.err;
    if (row.exitCode == 0) {
      // Progress comes first on standard output, so only the end is compared. The failure text is
      // compared whole, which also shows that nothing else went to standard error.
      EXPECT_TRUE(text.out.ends_with(row.said)) << text.out;
    } else {
      EXPECT_EQ(text.err, row.said);
    }
    // The image was written whatever the end.
    EXPECT_EQ(versionWord, 205u);

    // The clock has already been moved by the text run and by the rows before this one, so the
    // length of this run is taken as a difference.
    const Millis start = clock.Now();
    const CliRun json = Invoke({"--json", "--simulate", row.simulate, "update", image.Path()});
    // Lines() returns its vector by value, so the last line is copied; a reference to it would
    // dangle after this statement.
    const nlohmann::json result = json.Lines().back();
    EXPECT_EQ(result["exitCode"], row.exitCode) << result;
    EXPECT_EQ(result["code"], row.exitCode == 0 ? "ok" : "not-confirmed") << result;
    EXPECT_EQ(result["confirmed"], row.exitCode == 0) << result;
    EXPECT_EQ(result["version"], row.version) << result;
    // The field "holds" belongs to runs that were written but not confirmed. For the controller
    // that never came back it reads "unknown", since nothing told what it holds now.
    EXPECT_EQ(result.contains("holds"), row.exitCode != 0) << result;
    if (row.exitCode == 75) {
      // Counted down while it restarts, and given up at its bound.
      std::vector<int> left;
      for (const auto& line : json.Lines())
        if (line["event"] == "state" && line["phase"] == "restarting" && line.contains("secondsLeft"))
          left.push_back(line["secondsLeft"]);
      ASSERT_FALSE(left.empty()) << json.out;
      EXPECT_EQ(left.front(), 15);
      EXPECT_EQ(left.back(), 1);
      // The bound is the confirm deadline plus 5 s for all that comes before the restart: the tool
      // has to give up at the deadline and not go on waiting.
      EXPECT_LE(clock.Now() - start, kConfirmDeadline + 5000u);
      EXPECT_EQ(result["holds"], "unknown");
    }
  }
}

TEST_F(CommandLine, ForceLetsAnImageForAnotherLoaderCodeThroughTheSwitch) {
  // The loader of this KindE reports 0x4106: an image for it is refused
  // before the switch unless the user says the loader is known to report it.
  CSimBus bus(clock);
  // The bus stands in for the machine's controllers in both runs below, so the second run finds
  // the controller as the refused one left it.
  backend = &bus;
  SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::E);
  config.productCode = 0x4106;
  bus.AddController(config);
  CTempImage image(LoaderHeader(0x4106, 700), MakePayload(700));
  const CliRun refused = Invoke({"update", image.Path()});
  EXPECT_EQ(refused.exitCode, 65);
  EXPECT_EQ(bus.Controller(0).CountReceived(0x51), 0u);
  EXPECT_NE(refused.err.find("image made for product 0x4106; the loader of a KindE controller usually reports 0x4104 or 0x4108"),
            std::string::npos)
      << refused.err;
  // The counts add up over both runs. The refused run sent no 0x51, so the single one counted here
  // belongs to the forced run.
  const CliRun forced = Invoke({"update", "--force", image.Path()});
  EXPECT_EQ(forced.exitCode, 0) << forced.out << forced.err;
  EXPECT_EQ(bus.Controller(0).CountReceived(0x51), 1u);
  EXPECT_EQ(bus.Controller(0).VersionWord(), 205u);
}

// The image suits both controllers, as 0x4104 is accepted by KindG and by KindE. The refusal can
// then only come from the choice being open, not from an image that does not fit.
TEST_F(CommandLine, SeveralControllersWithoutADeviceAreListedAndNoneIsTouched) {
  CSimBus bus(clock);
  backend = &bus;
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::G));
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::E));
  CTempImage image(LoaderHeader(0x4104, 700), MakePayload(700));
  const CliRun run = Invoke({"update", image.Path()});
  EXPECT_EQ(run.exitCode, 64);
  EXPECT_NE(run.err.find("KindG at " + bus.PathOf(0)), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("KindE at " + bus.PathOf(1)), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--all"), std::string::npos) << run.err;  // the way to take them all
  // Counting the information requests as well as the erases shows that the tool stopped before it
  // asked either controller anything over the protocol.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(bus.Controller(i).CountReceived(cmd::kErase), 0u);
    EXPECT_EQ(bus.Controller(i).CountReceived(cmd::kReadInfo), 0u);
  }
  const CliRun json = Invoke({"--json", "update", image.Path()});
  EXPECT_EQ(json.Lines().back()["code"], "usage");
  EXPECT_EQ(json.Lines().back()["exitCode"], 64);
}

TEST_F(CommandLine, FailureSaysWhatFailedAndWhere) {
  configure = [](CSimSession& session) {
    // The fault counts answers from 1 and the messages count chunks from 0, so losing the 13th
    // answer is reported as chunk 12. A chunk holds 46 bytes: 12 times 46 is 552, or 0x228, which
    // gives the address 0x08014228. A count of 0 does not mean no loss, for the run fails on it.
    session.Controller().AddFault({.kind = SimFaultKind::LoseAnswer, .nth = 13, .command = 3, .count = 0});
  };
  CTempImage image(LoaderHeader(0x4102, 1000), MakePayload(1000));
  const CliRun run = Invoke({"--simulate", "KindC", "update", image.Path()});
  EXPECT_EQ(run.exitCode, 74);
  // Diagnostics on standard error, results and progress on standard output.
  EXPECT_NE(run.err.find("update failed: no answer to chunk 12 at 0x08014228 (the controller stays in its loader"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("update failed"), std::string::npos) << run.out;
}

// Faults spelled after the simulated identity reach its controller, and the
// run ends as that fault ends it: exit status, code, and the chunk it names
// as the messages count chunks (from 0).
TEST_F(CommandLine, FaultsSpelledOnTheCommandLineEndTheRunAsTheyWould) {
  struct Row {
    const char* simulate;
    std::uint32_t productCode;
    int exitCode;
    const char* code;
    const char* reason;
    // How many resend events the run must report. A chunk refused or left unanswered for good is
    // sent again 4 times before the run gives up; a single lost answer costs one resend and the
    // run still succeeds.
    int resends;
  };
  // The addresses follow from 46 bytes a chunk: chunk 5 lies 230 bytes in, at 0x080140E6, and
  // chunk 3 lies 138 bytes in, at 0x0801408A. The two late returns stand on either side of the
  // one-minute wait for the loader: 70 s is too late, 3 s is in time.
  const Row rows[] = {
      {"KindC:refuse-chunk=5", 0x4102, 74, "controller-refused",
       "the loader refused chunk 5 at 0x080140E6 (status 0x00EE) (the controller stays in its loader", 4},
      {"KindC:silent-from=12", 0x4102, 74, "no-answer", "no answer to chunk 12 at 0x08014228", 4},
      {"KindC:unplug-at=3", 0x4102, 74, "gone", "the controller was unplugged during chunk 3 at 0x0801408A", 0},
      {"KindC:lose-answer=3", 0x4102, 0, "ok", "", 1},
      {"KindC:busy", 0x4102, 75, "busy", "the controller is being updated by another program", 0},
      {"KindC:access-denied", 0x4102, 69, "access-denied", "cannot open KindC at sim:0: no permission to open sim:0",
       0},
      {"KindE:never-back", 0x4104, 75, "not-back", "the controller did not come back in its loader", 0},
      {"KindE:late-return=70s", 0x4104, 75, "not-back", "the controller did not come back in its loader", 0},
      {"KindE:late-return=3s", 0x4104, 0, "ok", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.simulate);
    CTempImage image(LoaderHeader(row.productCode, 1000), MakePayload(1000));
    const CliRun run = Invoke({"--json", "--simulate", row.simulate, "update", image.Path()});
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    const auto lines = run.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["code"], row.code);
    EXPECT_EQ(lines.back()["exitCode"], row.exitCode);
    // value() supplies an empty text when the result has no reason field, so a successful row can
    // go through the same check.
    EXPECT_NE(lines.back().value("reason", std::string()).find(row.reason), std::string::npos) << lines.back();
    const auto resends = std::count_if(lines.begin(), lines.end(), [](const auto& line) { return line["event"] == "resend"; });
    EXPECT_EQ(resends, row.resends);
  }

  // In a list of several, each spelling goes to its own controller.
  CTempImage image(LoaderHeader(0x4102, 1000), MakePayload(1000));
  // One controller fails and the other is updated. The exit status of the whole is that of the
  // failure, so a script has to read the result lines to learn which port went well.
  const CliRun several = Invoke({"--json", "--simulate", "KindC,KindC:refuse-chunk=5", "update", "--all", image.Path()});
  EXPECT_EQ(several.exitCode, 74) << several.err;
  std::map<std::string, std::string> codes;
  for (const auto& line : several.Lines())
    if (line["event"] == "result") codes[line["port"]] = line["code"];
  EXPECT_EQ(codes, (std::map<std::string, std::string>{{"sim-port-1", "ok"}, {"sim-port-2", "controller-refused"}}));

  // A wrong spelling is a usage mistake that names the faults there are.
  const CliRun wrong = Invoke({"--simulate", "KindE,KindC:refuse", "list"});
  EXPECT_EQ(wrong.exitCode, 64);
  EXPECT_NE(wrong.err.find("unknown fault 'refuse' in 'KindC:refuse'; the faults: refuse-chunk=N, silent-from=N"),
            std::string::npos)
      << wrong.err;
}

TEST_F(CommandLine, NoControllerAndList) {
  CSimBus bus(clock);
  backend = &bus;
  CTempImage image(LoaderHeader(0x4102, 100), MakePayload(100));
  EXPECT_EQ(Invoke({"update", image.Path()}).exitCode, 69);
  // No controller is an error for update, but not for list, which prints an empty array that a
  // script can still parse.
  EXPECT_EQ(Invoke({"--json", "list"}).out, "[]\n");

  bus.AddController(SimControllerConfig::ForKind(DeviceKind::G));
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::A));
  // The list is one JSON array and not a line for each event, so the output is parsed whole. The
  // entries come in the order in which the controllers were added to the bus.
  const auto list = nlohmann::json::parse(Invoke({"--json", "list"}).out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["kind"], "KindG");
  EXPECT_EQ(list[0]["mode"], "loader");
  EXPECT_EQ(list[0]["vendorId"], 0x7A04);
  EXPECT_EQ(list[0]["version"], "v1.00");
  EXPECT_EQ(list[1]["kind"], "KindA");
  // KindA shows version 100 as the plain number while KindG above shows v1.00. deviceVersion gives
  // the number itself, for a reader that does not want the text.
  EXPECT_EQ(list[1]["version"], "100");
  EXPECT_EQ(list[1]["deviceVersion"], 100);
  // The path goes back to --device exactly as list printed it, so what one command reports must be
  // usable as it stands in the next.
  const auto only = nlohmann::json::parse(Invoke({"--json", "--device", list[1]["path"], "list"}).out);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0]["kind"], "KindA");
}

// KindE leaves the bus and returns as its loader in the middle of the run, while a KindG that
// takes the same image stays plugged in all the time. The run must go on with the controller
// chosen at the start and not with the one that happens to be there.
TEST_F(CommandLine, UpdateFollowsTheChosenControllerThroughItsSwitch) {
  CSimBus bus(clock);
  backend = &bus;
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::G));
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::E));
  CTempImage image(LoaderHeader(0x4104, 700), MakePayload(700));
  const CliRun run = Invoke({"--device", bus.PathOf(1), "update", image.Path()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(bus.Controller(1).CountReceived(cmd::kFinish), 1u);
  EXPECT_EQ(bus.Controller(0).CountReceived(cmd::kErase), 0u);  // the other one is left alone
}

// --device and --simulate take one value each, before or after the
// subcommand and before or after the image; more come by giving the option
// again (or, for --simulate, by commas). A second word after one is no value.
TEST_F(CommandLine, OptionsTakeOneValueWhereverTheyStand) {
  CTempImage image(LoaderHeader(0x4104, 700), MakePayload(700));
  const std::string img = image.Path();
  const std::string p0 = "D0", p1 = "D1";  // stand for the bus's paths
  struct Row {
    std::vector<std::string> args;
    int exitCode;
    // For the rows on the bus these are the indexes to be found updated. The simulated rows
    // further down use only how many there are.
    std::vector<std::size_t> updated;  // the controllers that got the image, by index
  };
  const Row onBus[] = {
      {{"--device", p1, "update", img}, 0, {1}},
      {{"update", "--device", p1, img}, 0, {1}},
      {{"update", img, "--device", p1}, 0, {1}},
      {{"--device=" + p1, "update", img}, 0, {1}},
      {{"update", "--device", p0, "--device", p1, img}, 0, {0, 1}},
      {{"--device", p0, "update", "--device", p1, img}, 0, {0, 1}},
      {{"--device", p0, p1, "update", img}, 64, {}},
      {{"update", "--device", p0, p1, img}, 64, {}},
  };
  for (const Row& row : onBus) {
    // Each row gets a new bus, so the counts below start from zero and belong to that row alone.
    CSimBus bus(clock);
    backend = &bus;
    bus.AddController(SimControllerConfig::ForKind(DeviceKind::G));
    bus.AddController(SimControllerConfig::ForKind(DeviceKind::E));
    std::vector<std::string> args = row.args;
    for (std::string& arg : args) {
      // The real paths are known only once the row's bus exists, so they are put in here. The
      // search looks inside the argument, because in --device=D1 the path is only a part of it.
      for (const auto& [stand, index] : {std::pair{p0, 0u}, std::pair{p1, 1u}})
        if (const auto at = arg.find(stand); at != std::string::npos) arg.replace(at, stand.size(), bus.PathOf(index));
    }
    std::string line;
    for (const std::string& arg : row.args) line += arg + " ";
    SCOPED_TRACE(line);
    const CliRun run = Invoke(args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
    for (std::size_t i = 0; i < 2; ++i) {
      const bool updated = std::find(row.updated.begin(), row.updated.end(), i) != row.updated.end();
      // A controller that got the image has exactly one finish. In the refused rows the list of
      // updated ones is empty, so both controllers must show no finish and no erase.
      EXPECT_EQ(bus.Controller(i).CountReceived(cmd::kFinish), updated ? 1u : 0u) << "controller " << i;
      EXPECT_EQ(bus.Controller(i).CountReceived(cmd::kErase) > 0, updated) << "controller " << i;
    }
  }
  // The last bus went out of scope with the loop, so the fixture must not keep pointing at it.
  backend = nullptr;

  const Row simulated[] = {
      {{"--simulate", "KindE", "update", img}, 0, {0}},
      {{"update", "--simulate", "KindE", img}, 0, {0}},
      {{"update", img, "--simulate", "KindE"}, 0, {0}},
      {{"update", "--all", "--simulate", "KindE,KindG", img}, 0, {0, 1}},
      {{"--simulate", "KindE", "update", "--simulate", "KindG", "--all", img}, 0, {0, 1}},
      {{"update", "--simulate", "KindE", "KindG", img}, 64, {}},
  };
  for (const Row& row : simulated) {
    std::string line;
    for (const std::string& arg : row.args) line += arg + " ";
    SCOPED_TRACE(line);
    std::vector<std::size_t> finishes;
    std::ostringstream out, err;
    std::vector<const char*> argv{"zarvo-update"};
    for (const auto& a : row.args) argv.push_back(a.c_str());
    // This run has its own environment because the fixture's hook looks at one controller only.
    // Here one finish count is collected for each controller in the session.
    CliEnvironment env{.out = out, .err = err, .clock = &clock, .inspectSimulation = [&finishes](CSimSession& session) {
                         for (std::size_t i = 0; i < session.Count(); ++i)
                           finishes.push_back(session.Controller(i).CountReceived(cmd::kFinish));
                       }};
    EXPECT_EQ(RunCommandLine(static_cast<int>(argv.size()), argv.data(), env), row.exitCode) << out.str() << err.str();
    // Compares the number of controllers and their counts at once: two updated controllers must
    // give {1, 1}. For the refused row the vector must be empty, so the hook may not have reported
    // any controller.
    EXPECT_EQ(finishes, std::vector<std::size_t>(row.updated.size(), 1u));
  }
}

// The fake device shows up in the enumeration but refuses to be opened. The run ends with 69, as
// it does with no controller at all, so the code "access-denied" and the reason are what tell the
// two apart.
TEST_F(CommandLine, AControllerThatCannotBeOpenedIsNamedWithTheReason) {
  test::CFakeBackend fake(clock);
  fake.interfaces = {{"/dev/hidraw3", 0x7A03, 0x4102}};
  fake.unopenable = {"/dev/hidraw3"};
  backend = &fake;
  CTempImage image(LoaderHeader(0x4102, 100), MakePayload(100));
  const CliRun run = Invoke({"--json", "update", image.Path()});
  EXPECT_EQ(run.exitCode, 69);
  EXPECT_EQ(run.Lines().back()["reason"], "cannot open KindC at /dev/hidraw3: no permission to open /dev/hidraw3");
  EXPECT_EQ(run.Lines().back()["code"], "access-denied");
}

TEST_F(CommandLine, SimulatedProductCodeNeedsSimulatedControllersAndANumber) {
  CTempImage image(LoaderHeader(0x4103, 100), MakePayload(100));
  // The first call gives a product code with no simulated controller to apply it to; the second
  // has one, but its number breaks off after 0x41. Both must end before list prints anything,
  // hence the empty output.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--sim-product-code", "0x4108", "list"},
        std::vector<std::string>{"--simulate", "KindD", "--sim-product-code", "0x41zz", "list"}}) {
    const CliRun run = Invoke(args);
    EXPECT_EQ(run.exitCode, 64) << args[1];
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(CommandLine, PackTakesDecimalOrHexNumbersOnly) {
  CTempImage payloadFile(std::vector<std::uint8_t>(10, 1));
  const std::string out = payloadFile.Path() + ".dat";
  struct Row {
    const char* pid;
    const char* version;
    int exitCode;
    const char* versionText;
  };
  // A leading zero does not mean octal: "010" is ten and shows as v0.10. 16642 is 0x4102 in
  // decimal, and 0x66 is 102, shown as v1.02. 65536 is one more than 16 bits hold, and "0x" has no
  // digits after its prefix.
  const Row rows[] = {{"0x4102", "010", 0, "v0.10"},  {"16642", "0x66", 0, "v1.02"}, {"0x41zz", "1", 64, ""},
                      {"-1", "1", 64, ""},            {"0x4102", "65536", 64, ""},  {"0x", "1", 64, ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.pid) + " " + row.version);
    EXPECT_EQ(Invoke({"pack", payloadFile.Path(), "-o", out, "--pid", row.pid, "--version", row.version}).exitCode,
              row.exitCode);
    if (row.exitCode == 0) {
      // Options may also follow the subcommand.
      const auto json = nlohmann::json::parse(Invoke({"inspect", out, "--json"}).out);
      EXPECT_EQ(json["version"], row.versionText);
      EXPECT_EQ(json["pid"], 0x4102);
    }
    // Removed in each round, so that no row can find the image that an earlier one packed.
    std::remove(out.c_str());
  }
}

TEST_F(CommandLine, ProgressOnlyGrowsAndEndsAtHundred) {
  CTempImage image(LoaderHeader(0x4102, 2000), MakePayload(2000));
  const CliRun json = Invoke({"--json", "--simulate", "KindC", "update", image.Path()});
  ASSERT_EQ(json.exitCode, 0);
  std::vector<int> percents;
  for (const auto& line : json.Lines())
    if (line["event"] == "progress") percents.push_back(line["percent"]);
  ASSERT_FALSE(percents.empty());
  // Sorted order lets the same percentage come twice but never a smaller one after a larger.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);

  const CliRun text = Invoke({"--simulate", "KindC", "update", image.Path()});
  // Without a terminal: a line for each tenth reached, then 100.
  std::vector<int> tenths;
  std::istringstream in(text.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("progress ", 0) == 0) tenths.push_back(std::stoi(line.substr(9)) / 10);
  // The number starts after the nine characters of "progress ", and dividing by ten gives the
  // tenth: 37 counts as 3, and 100 as 10. Each tenth must appear exactly once, so both a skipped
  // and a repeated one fail.
  EXPECT_EQ(tenths, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// The bundled samples are fit, and each updates the identity it is made for.
TEST_F(CommandLine, SamplesUpdateTheirControllers) {
  const std::pair<const char*, const char*> rows[] = {{"loader-4102.dat", "KindC"}, {"loader-4103.dat", "KindD"},
                                                      {"loader-4104.dat", "KindE"}, {"loader-4105.dat", "KindF"},
                                                      {"ufw.dat", "KindA"}};
  for (const auto& [file, kind] : rows) {
    SCOPED_TRACE(file);
    const std::string path = std::string(ZARVO_SAMPLES_DIR) + "/" + file;
    EXPECT_EQ(Invoke({"inspect", path}).exitCode, 0);
    EXPECT_EQ(Invoke({"--simulate", kind, "update", path}).exitCode, 0);
  }
  // This sample is only inspected; no update is run with it here.
  EXPECT_EQ(Invoke({"inspect", std::string(ZARVO_SAMPLES_DIR) + "/loader-4108.dat"}).exitCode, 0);
}

}  // namespace
}  // namespace zarvo::cli
