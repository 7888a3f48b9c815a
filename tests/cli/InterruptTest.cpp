// A signal during an update: the run stops at its next safe point, says what
// state the controller is in, writes its result, exits 128 + the signal, and
// sends nothing that makes the image final; the next run recovers. Also a
// second program on a controller that is being updated, and standard output
// that takes nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/Commands.h"
#include "protocol/Protocol.h"
#include "sim/SimBus.h"
#include "support/ImageFiles.h"

namespace zarvo::cli {
namespace {

using test::LoaderHeader;
using test::MakePayload;
using test::CTempImage;

// The command line's clock: raises the interrupt once the run's time passes
// a mark, as a user's Ctrl-C at that moment would.
class CInterruptingClock final : public IClock {
 public:
  CInterruptingClock(CVirtualClock& inner, std::atomic<int>& signal) : m_Inner(inner), m_Signal(signal) {}
  std::atomic<Millis> interruptAt{std::numeric_limits<Millis>::max()};

  Millis Now() override {
    const Millis now = m_Inner.Now();
    if (now >= interruptAt) m_Signal = SIGINT;
    return now;
  }
  void SleepFor(Millis ms) override {
    m_Inner.SleepFor(ms);
    Now();
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis deadline) override {
    m_Inner.WaitUntil(lock, cv, deadline);
    Now();
  }

 private:
  CVirtualClock& m_Inner;
  std::atomic<int>& m_Signal;
};

struct CliOutcome {
  int exitCode;
  std::string out;
  std::string err;
  nlohmann::json Result() const {
    std::istringstream lines(out);
    std::string line, last;
    while (std::getline(lines, line)) last = line;
    return nlohmann::json::parse(last);
  }
};

class Interrupt : public ::testing::Test {
 protected:
  CliOutcome Invoke(std::vector<std::string> args, std::ostream* outStream = nullptr) {
    args.insert(args.begin(), "zarvo-update");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    CliEnvironment env{.out = outStream ? *outStream : out,
                       .err = err,
                       .clock = &clock,
                       .backend = &bus,
                       .interrupt = &signal};
    const int code = RunCommandLine(static_cast<int>(argv.size()), argv.data(), env);
    return {code, out.str(), err.str()};
  }
  // Ctrl-C this long into the next run.
  void InterruptAfter(Millis ms) {
    signal = 0;
    clock.interruptAt = virtualClock.Now() + ms;
  }
  void NoInterrupt() {
    signal = 0;
    clock.interruptAt = std::numeric_limits<Millis>::max();
  }

  CVirtualClock virtualClock;
  std::atomic<int> signal{0};
  CInterruptingClock clock{virtualClock, signal};
  CSimBus bus{clock};  // its waits, too, are where the time passes
};

struct InterruptRow {
  const char* name;
  DeviceKind kind;
  std::uint32_t pid;
  Millis after;
  const char* state;  // what the message says of the controller
};

class InterruptAt : public Interrupt, public ::testing::WithParamInterface<InterruptRow> {};

TEST_P(InterruptAt, StopsAtASafePointSaysSoAndTheNextRunRecovers) {
  const InterruptRow& row = GetParam();
  bus.AddController(SimControllerConfig::ForKind(row.kind));
  const auto payload = MakePayload(8000);
  CTempImage image(LoaderHeader(row.pid, 8000), payload);
  const std::uint32_t versionBefore = bus.Controller(0).VersionWord();

  InterruptAfter(row.after);
  const CliOutcome stopped = Invoke({"--json", "update", image.Path()});
  EXPECT_EQ(stopped.exitCode, 130) << stopped.out << stopped.err;
  const nlohmann::json result = stopped.Result();
  EXPECT_EQ(result["code"], "interrupted");
  EXPECT_EQ(result["exitCode"], 130);
  EXPECT_FALSE(result["ok"].get<bool>());
  EXPECT_NE(result["reason"].get<std::string>().find(row.state), std::string::npos) << result["reason"];
  bus.WithController(0, [&](CSimController& controller) {
    EXPECT_EQ(controller.CountReceived(cmd::kWriteData), 0u) << "no version word";
    EXPECT_EQ(controller.CountReceived(cmd::kFinish), 0u);
    EXPECT_EQ(controller.VersionWord(), versionBefore);
  });

  // The loader (or the controller, when it did not switch yet) is updated
  // by the same command run again.
  NoInterrupt();
  bus.RunFor(2000);
  const CliOutcome again = Invoke({"update", image.Path()});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  bus.WithController(0, [&](CSimController& controller) {
    const auto flash = controller.ReadMemory(0x08014000, payload.size());
    EXPECT_TRUE(flash && *flash == payload);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Phases, InterruptAt,
    ::testing::Values(InterruptRow{"WhileWaitingForTheLoader", DeviceKind::E, 0x4104, 100, "may be restarting"},
                      InterruptRow{"DuringTheErase", DeviceKind::C, 0x4102, 300, "stays in its loader"},
                      InterruptRow{"MidTransfer", DeviceKind::C, 0x4102, 1200, "stays in its loader"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Interrupt, ASecondProgramOnABusyControllerSendsNothingAndExits75) {
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
  HidInterfaceInfo controller = bus.Enumerate().front();
  const auto held = bus.TryLock(controller);  // the other program's run
  ASSERT_TRUE(held);
  CTempImage image(LoaderHeader(0x4102, 500), MakePayload(500));
  const CliOutcome run = Invoke({"--json", "update", image.Path()});
  EXPECT_EQ(run.exitCode, 75);
  EXPECT_EQ(run.Result()["code"], "busy");
  EXPECT_EQ(bus.Controller(0).CountReceived(cmd::kReadInfo), 0u);
  EXPECT_EQ(bus.Controller(0).CountReceived(cmd::kErase), 0u);
  const auto list = nlohmann::json::parse(Invoke({"--json", "list"}).out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0]["busy"].get<bool>());
  EXPECT_TRUE(list[0]["version"].is_null());
  EXPECT_EQ(bus.Controller(0).CountReceived(cmd::kReadInfo), 0u);
}

TEST_F(Interrupt, StandardOutputThatTakesNothingStopsTheRunWithANonZeroExit) {
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
  CTempImage image(LoaderHeader(0x4102, 8000), MakePayload(8000));
  std::ostringstream full;
  full.setstate(std::ios::badbit);  // as /dev/full or a closed pipe
  const CliOutcome run = Invoke({"update", image.Path()}, &full);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_EQ(bus.Controller(0).CountReceived(cmd::kFinish), 0u);
  EXPECT_NE(run.err.find("standard output"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace zarvo::cli
