// A signal during an update: the run stops at its next safe point, says what
// state the controller is in, writes its result, exits 128 + the signal, and
// sends nothing that makes the image final; the next run recovers. Also a
// second program on a controller that is being updated, and standard output
// that takes nothing.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <limits>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "cli/Commands.h"
#include "protocol/CommandFrame.h"
#include "protocol/Protocol.h"
#include "cli/Interrupt.h"
#include "sim/SimBus.h"
#include "support/BusBackend.h"
#include "support/ImageFiles.h"
#include "support/InterruptingClock.h"

namespace zarvo::cli {
namespace {

using test::LoaderHeader;
using test::MakePayload;
using test::CTempImage;
using test::CInterruptingClock;
using test::CSignalSource;

// The bus as the tool reaches it, raising the signal right after the tool has
// written the nth frame of a command, while that frame's answer is still to
// be read; it counts what the tool does on the channel from then on.
class CInterruptingBackend final : public test::CBusBackend {
 public:
  CInterruptingBackend(CSimBus& bus, CSignalSource& source) : CBusBackend(bus), m_Source(source) {}
  std::optional<std::uint16_t> command;  // none: no frame raises it
  std::size_t nth = 1;
  std::atomic<int> writesAfter{0};
  std::atomic<int> reportsAfter{0};

  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error = nullptr) override {
    auto inner = m_Bus.Open(path, error);
    if (!inner) return nullptr;
    return std::make_unique<CDevice>(std::move(inner), *this);
  }

 private:
  class CDevice final : public IHidDevice {
   public:
    CDevice(std::unique_ptr<IHidDevice> inner, CInterruptingBackend& owner)
        : m_Inner(std::move(inner)), m_Owner(owner) {}
    bool Write(ByteSpan report) override {
      if (m_Owner.m_Raised) ++m_Owner.writesAfter;
      const bool written = m_Inner->Write(report);
      // A command frame: report ID 0, the marker, the command (little-endian).
      const bool frame = report.size() > command_frame::Layout::kSize && report[0] == 0x00 &&
                         command_frame::Layout::marker::Holds(report.subspan(1));
      if (frame && m_Owner.command && !m_Owner.m_Raised &&
          command_frame::Layout::command::Get(report.subspan(1)) == *m_Owner.command &&
          ++m_Owner.m_Frames >= m_Owner.nth) {
        m_Owner.m_Raised = true;
        m_Owner.m_Source.Raise();
      }
      return written;
    }
    ReadStatus Read(InputReport& data, std::uint32_t timeoutMs) override {
      const ReadStatus status = m_Inner->Read(data, timeoutMs);
      if (m_Owner.m_Raised && status == ReadStatus::Report) ++m_Owner.reportsAfter;
      return status;
    }
    bool IsGone() const override { return m_Inner->IsGone(); }

   private:
    std::unique_ptr<IHidDevice> m_Inner;
    CInterruptingBackend& m_Owner;
  };

  CSignalSource& m_Source;
  std::atomic<bool> m_Raised{false};
  std::atomic<std::size_t> m_Frames{0};  // of the command, written so far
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
                       .backend = &backend,
                       .interrupt = interrupt};
    const int code = RunCommandLine(static_cast<int>(argv.size()), argv.data(), env);
    return {code, out.str(), err.str()};
  }
  // The signal this long into the next run.
  void InterruptAfter(Millis ms) {
    source.Reset();
    clock.interruptAt = virtualClock.Now() + ms;
  }
  void NoInterrupt() {
    source.Reset();
    clock.interruptAt = std::numeric_limits<Millis>::max();
    backend.command.reset();
  }

  CVirtualClock virtualClock;
  std::atomic<int> signal{0};
  std::atomic<int>* interrupt = &signal;  // what the command line reads
  CSignalSource source{signal};
  CInterruptingClock clock{virtualClock, source};
  CSimBus bus{clock};  // its waits, too, are where the time passes
  CInterruptingBackend backend{bus, source};
};

#ifdef _WIN32
// Windows has no hang-up signal: the rows that name one hand its number to
// the run, as the program's own handler would.
constexpr int kHangUp = 1;
#else
constexpr int kHangUp = SIGHUP;

// The program's own handlers for one test, and the handlers before them back
// afterwards.
class CRealHandlers {
 public:
  CRealHandlers() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], nullptr, &m_Previous[i]);
    InterruptSignal() = 0;
    InstallInterruptHandlers();
  }
  ~CRealHandlers() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &m_Previous[i], nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    InterruptSignal() = 0;
  }
  CRealHandlers(const CRealHandlers&) = delete;
  CRealHandlers& operator=(const CRealHandlers&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> m_Previous{};
};
#endif

// Where the signal comes: at a time into the run, or right after the tool
// has written the nth frame of a command.
struct InterruptRow {
  const char* name;
  DeviceKind kind;
  int signal;
  const char* state;  // what the message says of the controller
  Millis after = 0;
  std::optional<std::uint16_t> frame;
  std::size_t nth = 1;
  bool switched = true;  // the controller has left its application mode
  bool erased = false;   // an erase went out
  bool written = false;  // a chunk went out
  bool realHandler = false;
};

void PrintTo(const InterruptRow& row, std::ostream* out) { *out << row.name; }

class InterruptAt : public Interrupt, public ::testing::WithParamInterface<InterruptRow> {};

TEST_P(InterruptAt, StopsAtASafePointSaysSoExitsWithItsSignalAndTheNextRunRecovers) {
  const InterruptRow& row = GetParam();
  bus.AddController(SimControllerConfig::ForKind(row.kind));
  const bool ufw = row.kind == DeviceKind::A || row.kind == DeviceKind::U;
  const std::uint32_t size = ufw ? 6000 : 8000;  // UFW: two erase blocks after the data offset
  const auto payload = MakePayload(size);
  const std::uint32_t pid = ufw ? kUfwImagePid : row.kind == DeviceKind::C ? 0x4102 : 0x4104;
  // The simulated controller restarts from a UFW update as v1.02.
  CTempImage image(LoaderHeader(pid, size, ufw ? 102 : 205), payload);
  const std::uint32_t versionBefore = bus.Controller(0).VersionWord();
  const SimRole roleBefore = bus.Controller(0).Role();

#ifndef _WIN32
  std::optional<CRealHandlers> handlers;
  if (row.realHandler) {
    handlers.emplace();
    interrupt = &InterruptSignal();
  }
#endif
  source.number = row.signal;
  source.realHandler = row.realHandler;
  InterruptAfter(row.frame ? std::numeric_limits<Millis>::max() - virtualClock.Now() : row.after);
  backend.command = row.frame;
  backend.nth = row.nth;
  const CliOutcome stopped = Invoke({"--json", "update", image.Path()});
  const int expectedExit = 128 + row.signal;
  EXPECT_EQ(stopped.exitCode, expectedExit) << stopped.out << stopped.err;
  const nlohmann::json result = stopped.Result();
  EXPECT_EQ(result["code"], "interrupted");
  EXPECT_EQ(result["exitCode"], expectedExit);
  EXPECT_FALSE(result["ok"].get<bool>());
  const std::string reason = result["reason"].get<std::string>();
  EXPECT_NE(reason.find("interrupted by signal " + std::to_string(row.signal)), std::string::npos) << reason;
  EXPECT_NE(reason.find(row.state), std::string::npos) << reason;
#ifndef _WIN32
  handlers.reset();
#endif
  interrupt = &signal;

  // Whatever was sent before the stop has its effect; nothing after it.
  bus.RunFor(2000);
  bus.WithController(0, [&](CSimController& controller) {
    EXPECT_EQ(controller.Role() != roleBefore, row.switched) << controller.DescribeLog();
    EXPECT_EQ(controller.CountReceived(cmd::kErase) != 0, row.erased) << controller.DescribeLog();
    EXPECT_EQ(controller.CountReceived(cmd::kWriteImage) != 0, row.written) << controller.DescribeLog();
    EXPECT_EQ(controller.CountReceived(cmd::kWriteData), 0u) << "no version word";
    EXPECT_EQ(controller.CountReceived(cmd::kFinish), 0u);
    EXPECT_EQ(controller.VersionWord(), versionBefore);
  });

  // The loader (or the controller, when it did not switch) is updated by
  // the same command run again.
  NoInterrupt();
  const CliOutcome again = Invoke({"update", image.Path()});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  if (!ufw) {
    bus.WithController(0, [&](CSimController& controller) {
      const auto flash = controller.ReadMemory(0x08014000, payload.size());
      EXPECT_TRUE(flash && *flash == payload);
    });
  }
}

constexpr const char* kNothingSent = "nothing was sent that changes the controller";
constexpr const char* kInLoader = "stays in its loader";

const std::vector<InterruptRow> kInterruptRows = {

        // Between the enumeration and the switch request: no request goes out.
        InterruptRow{.name = "BeforeTheLoaderSwitch", .kind = DeviceKind::E, .signal = SIGINT,
                     .state = kNothingSent, .after = 0, .switched = false},
        InterruptRow{.name = "BeforeTheUfwSwitch", .kind = DeviceKind::A, .signal = SIGTERM,
                     .state = kNothingSent, .after = 0, .switched = false},
        InterruptRow{.name = "BeforeTheFirstErase", .kind = DeviceKind::C, .signal = kHangUp,
                     .state = kNothingSent, .after = 0, .switched = false},
        InterruptRow{.name = "WhileWaitingForTheLoader", .kind = DeviceKind::E, .signal = SIGINT,
                     .state = "may be restarting", .after = 100},
        // After the switch, before its erase: the loader this run asked for stays.
        InterruptRow{.name = "BeforeTheEraseInTheLoaderItAskedFor", .kind = DeviceKind::E, .signal = SIGINT,
                     .state = kInLoader, .frame = cmd::kReadInfo},
        InterruptRow{.name = "DuringTheErase", .kind = DeviceKind::C, .signal = SIGINT, .state = kInLoader,
                     .frame = cmd::kErase, .switched = false, .erased = true},
        InterruptRow{.name = "DuringTheBlockErase", .kind = DeviceKind::U, .signal = SIGTERM, .state = kInLoader,
                     .frame = cmd::kErase, .switched = false, .erased = true},
        InterruptRow{.name = "MidTransfer", .kind = DeviceKind::C, .signal = kHangUp, .state = kInLoader,
                     .after = 1200, .switched = false, .erased = true, .written = true},
#ifndef _WIN32
        // Each signal through the program's own handler once.
        InterruptRow{.name = "RealSigint", .kind = DeviceKind::C, .signal = SIGINT, .state = kInLoader,
                     .frame = cmd::kWriteImage, .nth = 2, .switched = false, .erased = true, .written = true,
                     .realHandler = true},
        InterruptRow{.name = "RealSigterm", .kind = DeviceKind::C, .signal = SIGTERM, .state = kInLoader,
                     .frame = cmd::kWriteImage, .nth = 2, .switched = false, .erased = true, .written = true,
                     .realHandler = true},
        InterruptRow{.name = "RealSighup", .kind = DeviceKind::C, .signal = kHangUp, .state = kInLoader,
                     .frame = cmd::kWriteImage, .nth = 2, .switched = false, .erased = true, .written = true,
                     .realHandler = true},
#endif
};

INSTANTIATE_TEST_SUITE_P(Phases, InterruptAt, ::testing::ValuesIn(kInterruptRows),
                         [](const auto& row) { return std::string(row.param.name); });

// A stop that comes while a frame goes out waits for that frame's answer: the
// answer is read, and nothing more is written.
// A KindB is not asked into its loader: its user is told to put it there.
// A stop during that wait has sent nothing that changes it, and says so,
// not that it may be restarting; the same command recovers once the user
// has entered the loader.
TEST_F(Interrupt, AStopWhileTheUserIsToldToEnterTheLoaderSaysNothingWasSent) {
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::B));
  const auto payload = MakePayload(700);
  CTempImage image(LoaderHeader(0x4102, 700), payload);
  const SimRole roleBefore = bus.Controller(0).Role();
  InterruptAfter(3000);
  const CliOutcome stopped = Invoke({"--json", "update", image.Path()});
  EXPECT_EQ(stopped.exitCode, 128 + SIGINT) << stopped.out << stopped.err;
  const nlohmann::json result = stopped.Result();
  const std::string reason = result["reason"].get<std::string>();
  EXPECT_NE(reason.find(kNothingSent), std::string::npos) << reason;
  EXPECT_NE(reason.find("by hand"), std::string::npos) << reason;
  EXPECT_EQ(reason.find("restarting"), std::string::npos) << reason;
  EXPECT_EQ(result["holds"], "unknown") << result;
  EXPECT_EQ(bus.Controller(0).Role(), roleBefore);

  NoInterrupt();
  bus.ScheduleHandEntry(0, 500);
  bus.RunFor(2000);
  const CliOutcome again = Invoke({"--json", "update", image.Path()});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(again.Result()["confirmed"], true) << again.out;
}

class StopWhileAFrameIsWritten : public Interrupt, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(StopWhileAFrameIsWritten, StillReadsThatFramesAnswer) {
  const std::uint16_t command = GetParam();
  bus.AddController(SimControllerConfig::ForKind(DeviceKind::U));
  CTempImage image(LoaderHeader(kUfwImagePid, 6000), MakePayload(6000));
  InterruptAfter(std::numeric_limits<Millis>::max() - virtualClock.Now());
  backend.command = command;
  backend.nth = 2;
  const CliOutcome stopped = Invoke({"--json", "update", image.Path()});
  EXPECT_EQ(stopped.exitCode, 130) << stopped.out << stopped.err;
  EXPECT_EQ(backend.reportsAfter, 1) << "the answer to the frame that was going out";
  EXPECT_EQ(backend.writesAfter, 0);
  EXPECT_EQ(bus.Controller(0).CountReceived(command), 2u);
}

INSTANTIATE_TEST_SUITE_P(Frames, StopWhileAFrameIsWritten, ::testing::Values(cmd::kErase, cmd::kWriteImage),
                         [](const auto& row) { return row.param == cmd::kErase ? "Erase" : "Chunk"; });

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

// Standard output that takes nothing (/dev/full, a closed pipe) stops the run
// before anything that changes the controller: no switch request, no erase.
class ClosedOutput : public Interrupt, public ::testing::WithParamInterface<DeviceKind> {};

TEST_P(ClosedOutput, StopsTheRunBeforeItChangesTheControllerWithANonZeroExit) {
  const DeviceKind kind = GetParam();
  bus.AddController(SimControllerConfig::ForKind(kind));
  const SimRole roleBefore = bus.Controller(0).Role();
  CTempImage image(LoaderHeader(kind == DeviceKind::C ? 0x4102 : 0x4104, 8000), MakePayload(8000));
  std::ostringstream full;
  full.setstate(std::ios::badbit);  // as /dev/full or a closed pipe
  const CliOutcome run = Invoke({"update", image.Path()}, &full);
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("standard output"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("nothing was sent that changes the controller"), std::string::npos) << run.err;
  bus.RunFor(2000);
  bus.WithController(0, [&](CSimController& controller) {
    EXPECT_EQ(controller.Role(), roleBefore) << controller.DescribeLog();
    EXPECT_EQ(controller.CountReceived(cmd::kErase), 0u);
    EXPECT_EQ(controller.CountReceived(cmd::kFinish), 0u);
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClosedOutput, ::testing::Values(DeviceKind::C, DeviceKind::E),
                         [](const auto& row) { return row.param == DeviceKind::C ? "Loader" : "Application"; });

}  // namespace
}  // namespace zarvo::cli
