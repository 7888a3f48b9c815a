// The command line in-process, on the simulated bus and the virtual clock.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Commands.h"
#include "cli/Session.h"
#include "support/ImageFiles.h"

namespace zarvo::cli {
namespace {

using test::LoaderHeader;
using test::MakePayload;
using test::TempImage;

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

class CommandLine : public ::testing::Test {
 protected:
  CliRun Invoke(std::vector<std::string> args) {
    args.insert(args.begin(), "zarvo-update");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    received.clear();
    CliEnvironment env{.out = out,
                       .err = err,
                       .clock = &clock,
                       .configureSimulation = configure,
                       .inspectSimulation =
                           [this](SimSession& session) {
                             for (std::uint16_t code : {std::uint16_t{4}, std::uint16_t{0x50}, std::uint16_t{0x51}})
                               received[code] = session.Controller().CountReceived(code);
                           },
                       .backend = backend};
    const int code = RunCommandLine(static_cast<int>(argv.size()), argv.data(), env);
    return {code, out.str(), err.str()};
  }

  VirtualClock clock;
  std::function<void(SimSession&)> configure;
  std::map<std::uint16_t, std::size_t> received;  // requests the simulated controller took
  IHidBackend* backend = nullptr;
};

TEST_F(CommandLine, InspectGoodTruncatedEmptyAndMissing) {
  TempImage good(LoaderHeader(0x4102, 100, 102, 0x1A), MakePayload(100));
  TempImage truncated(LoaderHeader(0x4102, 100), MakePayload(100), -30);
  TempImage empty(std::vector<std::uint8_t>{});
  struct Row {
    std::string path;
    int exitCode;
    std::size_t problems;
  };
  for (const Row& row : {Row{good.Path(), 0, 0}, Row{truncated.Path(), 65, 1}, Row{empty.Path(), 65, 1}}) {
    const CliRun run = Invoke({"--json", "inspect", row.path});
    EXPECT_EQ(run.exitCode, row.exitCode) << row.path;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["problems"].size(), row.problems);
    for (const char* key : {"path", "version", "crc32", "pid", "fileContent", "eraseAddress", "kind"})
      EXPECT_TRUE(json.contains(key)) << key;
  }
  const auto json = nlohmann::json::parse(Invoke({"--json", "inspect", good.Path()}).out);
  EXPECT_EQ(json["version"], "v1.02 beta1a");
  EXPECT_EQ(json["kind"], "loader");
  EXPECT_EQ(json["pid"], 0x4102);
  EXPECT_EQ(Invoke({"inspect", "/nonexistent/image.dat"}).exitCode, 66);
}

TEST_F(CommandLine, PackWritesAnImageThatInspectAccepts) {
  TempImage payloadFile(std::vector<std::uint8_t>(300, 0x5A));
  const std::string out = payloadFile.Path() + ".dat";
  EXPECT_EQ(Invoke({"pack", payloadFile.Path(), "-o", out, "--pid", "0x4107", "--version", "102", "--beta", "3"}).exitCode,
            0);
  const CliRun inspect = Invoke({"--json", "inspect", out});
  EXPECT_EQ(inspect.exitCode, 0);
  const auto json = nlohmann::json::parse(inspect.out);
  EXPECT_EQ(json["kind"], "ufw");
  EXPECT_EQ(json["version"], "102");
  EXPECT_EQ(json["fileContent"], 300);
  std::remove(out.c_str());
  EXPECT_EQ(Invoke({"pack", payloadFile.Path(), "-o", out, "--pid", "x", "--version", "1"}).exitCode, 64);
}

struct UpdateRow {
  const char* kind;
  std::uint32_t pid;
  int exitCode;
};

TEST_F(CommandLine, UpdateEveryFamilyAndRefusals) {
  const UpdateRow rows[] = {
      {"KindC", 0x4102, 0}, {"D", 0x4103, 0},       {"KindG", 0x4104, 0},     {"KindU", 0x4107, 0},
      {"KindA", 0x4107, 0}, {"KindE", 0x4104, 0},   {"KindF", 0x4105, 0},     {"KindB", 0x4102, 0},
      {"KindC", 0x4107, 65},  // a UFW image for a standard loader
      {"KindA", 0x4102, 65},  // a loader image for a controller that takes UFW images
      {"KindC", 0x4105, 65},  // made for another loader
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.kind) + " " + std::to_string(row.pid));
    const std::size_t size = row.pid == kUfwImagePid ? 6000 : 700;
    TempImage image(LoaderHeader(row.pid, static_cast<std::uint32_t>(size)), MakePayload(size));
    const CliRun run = Invoke({"--json", "--simulate", row.kind, "update", image.Path()});
    EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
    const auto lines = run.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front()["event"], "image");
    EXPECT_EQ(lines.back()["event"], "result");
    EXPECT_EQ(lines.back()["ok"], row.exitCode == 0);
    if (row.exitCode != 0) {
      // Refused before anything was sent that changes the controller: no
      // erase and no switch request.
      EXPECT_EQ(received[4], 0u);
      EXPECT_EQ(received[0x50], 0u);
      EXPECT_EQ(received[0x51], 0u);
    } else {
      EXPECT_GT(received[4], 0u);
    }
  }
}

TEST_F(CommandLine, ControllerThatNeverReturnsEndsWith75WithinTheDeadline) {
  configure = [](SimSession& session) {
    session.Controller().AddFault({.kind = SimFaultKind::NeverReturn});
  };
  TempImage image(LoaderHeader(0x4104, 700), MakePayload(700));
  const CliRun run = Invoke({"--json", "--simulate", "KindE", "update", image.Path()});
  EXPECT_EQ(run.exitCode, 75);
  EXPECT_LE(clock.Now(), 12000u);
  EXPECT_EQ(run.Lines().back()["reason"], "the controller did not come back in its loader");
}

TEST_F(CommandLine, FailureSaysWhatFailedAndWhere) {
  configure = [](SimSession& session) {
    session.Controller().AddFault({.kind = SimFaultKind::LoseAnswer, .nth = 13, .command = 3, .count = 0});
  };
  TempImage image(LoaderHeader(0x4102, 1000), MakePayload(1000));
  const CliRun run = Invoke({"--simulate", "KindC", "update", image.Path()});
  EXPECT_EQ(run.exitCode, 74);
  EXPECT_NE(run.out.find("no answer to chunk 12 at 0x08014228"), std::string::npos) << run.out;
}

TEST_F(CommandLine, NoControllerAndList) {
  SimBus bus(clock);
  backend = &bus;
  TempImage image(LoaderHeader(0x4102, 100), MakePayload(100));
  EXPECT_EQ(Invoke({"update", image.Path()}).exitCode, 69);
  EXPECT_EQ(Invoke({"--json", "list"}).out, "[]\n");

  bus.AddController(SimControllerConfig::ForKind(DeviceKind::G));
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::A));
  const auto list = nlohmann::json::parse(Invoke({"--json", "list"}).out);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["kind"], "KindG");
  EXPECT_EQ(list[0]["mode"], "loader");
  EXPECT_EQ(list[0]["vendorId"], 0x7A04);
  EXPECT_EQ(list[0]["version"], "v1.00");
  EXPECT_EQ(list[1]["kind"], "KindA");
  EXPECT_EQ(list[1]["version"], "100");
  EXPECT_EQ(list[1]["deviceVersion"], 100);
  const auto only = nlohmann::json::parse(Invoke({"--json", "--device", list[1]["path"], "list"}).out);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0]["kind"], "KindA");
}

}  // namespace
}  // namespace zarvo::cli
