// Several controllers updated side by side by one command, on the simulated
// bus and the virtual clock: each run follows its own controller through its
// switch by its port, and the command says per controller what happened.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Commands.h"
#include "cli/ProgressBoard.h"
#include "cli/Session.h"
#include "cli/TextEscape.h"
#include "protocol/Protocol.h"
#include "sim/SimFaults.h"
#include "support/ImageFiles.h"

namespace zarvo::cli {
namespace {

using test::CTempImage;
using test::LoaderHeader;
using test::MakePayload;

constexpr std::uint32_t kWriteBase = 0x08014000;

struct Outcome {
  std::string port;
  std::string code;
  bool skipped = false;
};

struct BoxRun {
  int exitCode = 0;
  std::string out, err;
  std::vector<nlohmann::json> events;
  // What each controller holds at the end, in bus order.
  std::vector<bool> payloadWritten;
  std::vector<std::uint16_t> versions;
  std::vector<Millis> left, back;  // when each first left the bus / came back (0: never)
  Millis end = 0;                  // the clock when the command returned

  std::vector<Outcome> Results() const {
    std::vector<Outcome> results;
    for (const auto& event : events)
      if (event["event"] == "result")
        results.push_back({event.value("port", ""), event.value("code", ""), event.value("skipped", false)});
    return results;
  }
  const nlohmann::json& Summary() const { return events.back(); }
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.port == b.port && a.code == b.code && a.skipped == b.skipped;
}
void PrintTo(const Outcome& o, std::ostream* os) { *os << o.port << ':' << o.code << (o.skipped ? ":skipped" : ""); }

BoxRun Invoke(std::vector<std::string> args, const std::vector<std::uint8_t>& payload,
           std::function<void(CSimSession&)> configure = {}) {
  args.insert(args.begin(), "zarvo-update");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  CVirtualClock clock;
  BoxRun run;
  CliEnvironment env{.out = out,
                     .err = err,
                     .clock = &clock,
                     .configureSimulation = configure,
                     .inspectSimulation =
                         [&](CSimSession& session) {
                           for (std::size_t i = 0; i < session.Count(); ++i) {
                             CSimController& c = session.Controller(i);
                             const auto written = c.ReadMemory(kWriteBase, payload.size());
                             run.payloadWritten.push_back(written && *written == payload);
                             run.versions.push_back(c.Version());
                             Millis left = 0, back = 0;
                             for (const SimLogEntry& entry : c.Log()) {
                               if (entry.kind == SimLogKind::Left && left == 0) left = entry.time;
                               if (entry.kind == SimLogKind::Arrived && left != 0 && back == 0) back = entry.time;
                             }
                             run.left.push_back(left);
                             run.back.push_back(back);
                           }
                         }};
  run.exitCode = RunCommandLine(static_cast<int>(argv.size()), argv.data(), env);
  run.end = clock.Now();
  run.out = out.str();
  run.err = err.str();
  if (std::find(args.begin(), args.end(), "--json") != args.end()) {
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) run.events.push_back(nlohmann::json::parse(line));
  }
  return run;
}

std::string Kinds(const std::vector<std::string>& kinds) {
  std::string joined;
  for (const auto& kind : kinds) joined += (joined.empty() ? "" : ",") + kind;
  return joined;
}

// Controllers of one image switch into their loaders at the same moment and
// come back as loaders of one identity: only the port tells whose loader is
// whose. A run that took another's loader would write that one twice and
// leave its own unwritten.
TEST(SeveralControllers, SwitchAtTheSameMomentAndEachRunKeepsItsOwnLoader) {
  const std::vector<std::vector<std::string>> boxes = {
      {"KindE", "KindE"},
      {"KindE", "KindG", "KindE", "KindE", "KindG", "KindE", "KindE", "KindG"},
  };
  const auto payload = MakePayload(3000);
  CTempImage image(LoaderHeader(0x4104, 3000, 231), payload);
  std::vector<Millis> durations;
  for (const auto& kinds : boxes) {
    SCOPED_TRACE(Kinds(kinds));
    const BoxRun run = Invoke({"--json", "--simulate", Kinds(kinds), "update", image.Path(), "--all"}, payload);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(run.payloadWritten.size(), kinds.size());
    std::vector<Outcome> expected;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      expected.push_back({"sim-port-" + std::to_string(i + 1), "ok"});
      EXPECT_TRUE(run.payloadWritten[i]) << "controller " << i;
      EXPECT_EQ(run.versions[i], 231) << "controller " << i;
    }
    EXPECT_EQ(run.Results(), expected);
    // Every controller that switched was away while the others were.
    Millis lastLeft = 0, firstBack = ~Millis{0};
    for (std::size_t i = 0; i < kinds.size(); ++i)
      if (kinds[i] == "KindE") {
        lastLeft = std::max(lastLeft, run.left[i]);
        firstBack = std::min(firstBack, run.back[i]);
      }
    EXPECT_LT(lastLeft, firstBack) << "they did not switch at the same moment";
    durations.push_back(run.end);
    EXPECT_EQ(run.Summary()["event"], "summary");
    EXPECT_EQ(run.Summary()["failed"], nullptr);
    for (const auto& event : run.events) {
      if (event["event"] != "image" && event["event"] != "summary") {
        EXPECT_TRUE(event.contains("port")) << event;
      }
    }
  }
  // Side by side: eight take as long as two (give or take the few
  // milliseconds of their version queries after the restart, which meet on
  // one bus).
  EXPECT_LE(durations[1], durations[0] + durations[0] / 100);
}

// One controller is refused, one pulled out mid-transfer: the others finish,
// and the first failure in port order gives the exit code.
TEST(SeveralControllers, EachEndIsToldAndTheFirstFailureDecides) {
  const auto payload = MakePayload(3000);
  CTempImage image(LoaderHeader(0x4104, 3000, 231), payload);
  const auto unplugThird = [](CSimSession& session) {
    session.Controller(2).AddFault({.kind = SimFaultKind::LeaveBus, .nth = 4, .command = cmd::kWriteImage});
  };
  struct Case {
    const char* name;
    std::vector<std::string> selection;
    std::function<void(CSimSession&)> configure;
    int exitCode;
    std::vector<Outcome> results;
    std::vector<bool> written;
    const char* failed;  // the port the summary names
  };
  const std::vector<std::string> kinds = {"--simulate", "KindE,KindF,KindE,KindG"};
  const Case cases[] = {
      {"--all skips the one the image does not fit",
       {"--all"},
       {},
       0,
       {{"sim-port-1", "ok"}, {"sim-port-2", "image-refused", true}, {"sim-port-3", "ok"}, {"sim-port-4", "ok"}},
       {true, false, true, true},
       nullptr},
      {"a controller chosen by --device that the image does not fit fails",
       {"--device", "sim:1", "--device", "sim:3"},
       {},
       65,
       {{"sim-port-2", "image-refused"}, {"sim-port-4", "ok"}},
       {false, false, false, true},
       "sim-port-2"},
      {"one pulled out mid-transfer while the others finish",
       {"--all"},
       unplugThird,
       74,
       {{"sim-port-1", "ok"}, {"sim-port-2", "image-refused", true}, {"sim-port-3", "gone"}, {"sim-port-4", "ok"}},
       {true, false, false, true},
       "sim-port-3"},
      {"the first failure in port order decides",
       {"--device", "sim:3", "--device", "sim:2", "--device", "sim:1"},
       unplugThird,
       65,
       {{"sim-port-2", "image-refused"}, {"sim-port-3", "gone"}, {"sim-port-4", "ok"}},
       {false, false, false, true},
       "sim-port-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--json", kinds[0], kinds[1], "update", image.Path()};
    args.insert(args.end(), c.selection.begin(), c.selection.end());
    const BoxRun run = Invoke(args, payload, c.configure);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.Results(), c.results);
    EXPECT_EQ(run.payloadWritten, c.written);
    ASSERT_FALSE(run.events.empty());
    const nlohmann::json& summary = run.Summary();
    EXPECT_EQ(summary["event"], "summary");
    EXPECT_EQ(summary["exitCode"], c.exitCode);
    EXPECT_EQ(summary["failed"], c.failed ? nlohmann::json(c.failed) : nlohmann::json());
    EXPECT_EQ(summary["controllers"].size(), c.results.size());
  }
}

// A refusal by the loader after the switch leaves the controller in its
// loader, and one found in its loader stays there: each a failure with the
// way out, never "skipped", even under --all. The same controller named twice
// would run twice against its own lock.
TEST(SeveralControllers, RefusedAfterTheSwitchFailsAndOneControllerRunsOnce) {
  const auto payload = MakePayload(1000);
  CTempImage image(LoaderHeader(0x4104, 1000, 231), payload);
  const BoxRun run = Invoke({"--json", "--simulate", "KindE,KindG", "--sim-product-code", "0x4108", "update",
                             image.Path(), "--all"},
                            payload);
  EXPECT_EQ(run.exitCode, 65) << run.err;
  EXPECT_EQ(run.Results(), (std::vector<Outcome>{{"sim-port-1", "image-refused"}, {"sim-port-2", "image-refused"}}));
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.Summary()["failed"], "sim-port-1");
  EXPECT_EQ(run.payloadWritten, (std::vector<bool>{false, false}));
  for (const auto& event : run.events) {
    if (event["event"] == "result" && event["port"] == "sim-port-1") {
      EXPECT_NE(event["reason"].get<std::string>().find("stays in its loader: run the same"), std::string::npos)
          << event;
    }
    if (event["event"] == "result" && event["port"] == "sim-port-2") {
      EXPECT_NE(event["reason"].get<std::string>().find("found in its loader"), std::string::npos) << event;
    }
  }

  const BoxRun twice = Invoke({"--simulate", "KindE", "update", image.Path(), "--device", "sim:0", "--device", "sim:0"},
                              payload);
  EXPECT_EQ(twice.exitCode, 64);
  EXPECT_NE(twice.err.find("are the same controller (sim-port-1)"), std::string::npos) << twice.err;
  EXPECT_EQ(twice.versions, (std::vector<std::uint16_t>{100}));
}

// A controller found in its loader has no application to go back to: under
// --all it is updated when the image fits it and a failure with its reason
// when not, never skipped; a loader that tells no product is one the image
// does not fit. The summary's "to" names the new version only where it went.
TEST(SeveralControllers, AControllerFoundInItsLoaderIsNeverSkipped) {
  const auto payload = MakePayload(1000);
  CTempImage image(LoaderHeader(0x4104, 1000, 231), payload);
  const auto silentSecond = [](CSimSession& session) {
    session.Controller(1).AddFault({.kind = SimFaultKind::LoseAnswer, .command = cmd::kReadInfo, .count = 0});
  };
  struct Case {
    const char* name;
    const char* kinds;
    std::function<void(CSimSession&)> configure;
    std::vector<Outcome> results;
    const char* reason;  // what the second controller's result says
  };
  const Case cases[] = {
      {"a loader that does not answer ReadInfo", "KindE,KindG", silentSecond,
       {{"sim-port-1", "ok"}, {"sim-port-2", "image-refused"}}, "found in its loader"},
      {"a loader of another product", "KindE,KindC", {}, {{"sim-port-1", "ok"}, {"sim-port-2", "image-refused"}},
       "the loader is 0x4102 (the controller was found in its loader"},
      {"a loader the image fits is updated", "KindE,KindG", {}, {{"sim-port-1", "ok"}, {"sim-port-2", "ok"}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BoxRun run = Invoke({"--json", "--simulate", c.kinds, "update", image.Path(), "--all"}, payload, c.configure);
    const bool secondFails = c.reason != nullptr;
    EXPECT_EQ(run.exitCode, secondFails ? 65 : 0) << run.err;
    EXPECT_EQ(run.Results(), c.results);
    EXPECT_EQ(run.payloadWritten, (std::vector<bool>{true, !secondFails}));
    ASSERT_FALSE(run.events.empty());
    const nlohmann::json& summary = run.Summary();
    EXPECT_EQ(summary["ok"], !secondFails);
    EXPECT_EQ(summary["failed"], secondFails ? nlohmann::json("sim-port-2") : nlohmann::json());
    ASSERT_EQ(summary["controllers"].size(), 2u);
    EXPECT_EQ(summary["controllers"][0]["to"], "v2.31");
    EXPECT_EQ(summary["controllers"][1]["to"], secondFails ? nlohmann::json() : nlohmann::json("v2.31"));
    if (!secondFails) continue;
    for (const auto& event : run.events) {
      if (event["event"] == "result" && event["port"] == "sim-port-2") {
        EXPECT_NE(event.value("reason", "").find(c.reason), std::string::npos) << event;
      }
    }
  }
}

// The text: a line per controller while they run (here plain lines, each
// after its port), then the table, and a failure on standard error.
TEST(SeveralControllers, TextEndsWithTheSummaryTable) {
  const auto payload = MakePayload(1000);
  CTempImage image(LoaderHeader(0x4104, 1000, 231), payload);
  const BoxRun run = Invoke({"--simulate", "KindE,KindF", "--simulate", "KindG", "update", image.Path(), "--all"}, payload);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("sim-port-1: ... writing\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("sim-port-3: ... writing\n"), std::string::npos) << run.out;
  const std::string table = run.out.substr(run.out.find("port "));
  EXPECT_EQ(table,
            "port        controller  version        result\n"
            "sim-port-1  KindE       v1.00 \u2192 v2.31  ok\n"
            "sim-port-2  KindF       v1.00          skipped: image refused: image made for product 0x4104; the "
            "loader of a KindF controller usually reports 0x4105 or 0x4108\n"
            "sim-port-3  KindG       v1.00 \u2192 v2.31  ok\n"
            "update finished successfully on every controller the image fits\n");

  const BoxRun none = Invoke({"--simulate", "KindF,KindF", "update", image.Path(), "--all"}, payload);
  EXPECT_EQ(none.exitCode, 65);
  EXPECT_EQ(none.err, "update failed: the image fits none of the attached controllers\n");

  const BoxRun both = Invoke({"--simulate", "KindC", "update", image.Path(), "--all", "--device", "sim:0"}, payload);
  EXPECT_EQ(both.exitCode, 64);
}

// A line wider than the terminal would wrap and push the board out of place;
// a message (a controller's instructions) must still be read whole.
TEST(ProgressBoard, LinesFitTheTerminalAndMessagesArePrintedWholeAboveIt) {
  std::ostringstream out, err;
  COutput output(out, err, false, true);
  CProgressBoard board(output, 2, 12);
  board.Show(1, "sim-port-2  writing [####....] 50%");
  board.Show(0, "p1 \u2192 ok");
  board.Note("sim-port-2: Hold the two buttons until the light blinks");
  EXPECT_EQ(out.str(),
            "\n\n"
            "\x1b[1A\rsim-port-2 \x1b[K\x1b[1B\r"
            "\x1b[2A\rp1 \u2192 ok\x1b[K\x1b[2B\r"
            "\x1b[2A\r\x1b[J"
            "sim-port-2: Hold the two buttons until the light blinks\n"
            "p1 \u2192 ok\n"
            "sim-port-2 \n");
}

// A Chinese character takes two columns: a line cut by characters would
// wrap, and a table padded by them would not line up.
TEST(ProgressBoard, ChineseCharactersTakeTwoColumns) {
  std::ostringstream out, err;
  COutput output(out, err, false, true);
  CProgressBoard board(output, 1, 12);
  board.Show(0, "p1 \u6b63\u5728\u5199\u5165 50%");  // "p1 正在写入 50%": 15 columns
  EXPECT_EQ(out.str(), "\n\x1b[1A\rp1 \u6b63\u5728\u5199\u5165\x1b[K\x1b[1B\r");  // 11 columns
  EXPECT_EQ(TerminalColumns("\u7aef\u53e3\uff1a ok"), 9u);  // "端口： ok"
  EXPECT_EQ(PadColumns("\u7aef\u53e3", 6), "\u7aef\u53e3  ");
  EXPECT_EQ(FitColumns("\u7aef\u53e3", 3), "\u7aef");
}

}  // namespace
}  // namespace zarvo::cli
