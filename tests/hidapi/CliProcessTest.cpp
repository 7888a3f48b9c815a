// The command line as a process of its own on the real Linux backend: it finds
// a family-E controller on a fake hidraw node, asks it to switch into its
// loader, follows it to the node it comes back on and writes a loader image
// into it. The test plays the controller (the simulated model) at the device
// end of the nodes, in real time. A second program of another user, started
// while the first holds the controller, must be refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/SimDeviceServer.h"
#include "image/VersionText.h"
#include "support/ImageFiles.h"
#include "support/UmockdevHidraw.h"

extern char** environ;

namespace zarvo {
namespace {

using namespace std::chrono_literals;
using test::HidReport;
using SteadyClock = std::chrono::steady_clock;

// From leaving to coming back on a new node; short, so that the run is quick.
constexpr Millis kReenumerationMs = 40;
// The whole run takes about three seconds (the loader's erase and finish
// pauses); past this the child is killed.
constexpr auto kRunLimit = 30s;

// In its application role the controller numbers its reports with ID 0x81:
// requests of 63 bytes, answers of 64. Its loader's reports carry no ID and
// 64 bytes each way.
constexpr std::uint8_t kApplicationReportId = 0x81;

// The application role's numbered reports: 64-byte input, 63-byte output
// after the ID, as the 0x81 requests go out.
HidReport ApplicationReportDescriptor() { return test::VendorReportDescriptor(true, kApplicationReportId, 63); }

// Carries the controller's reactions out over the fake nodes, on the real
// clock: its answers are queued to the node when they are due, and a
// departure unplugs the node and, when it returns, plugs a new one under the
// identity the controller presents then.
class CNodeLink {
 public:
  // port: the hub port ("1-<port>") it sits on in every role.
  CNodeLink(test::CUmockdevHidraw& bed, const SimControllerConfig& config, int port = 1)
      : m_Bed(bed), m_Server(config), m_Start(SteadyClock::now()), m_Port(port) {}

  void PlugIn() { Arrive(Now()); }
  // The user pulls the cable.
  void PullOut() {
    if (m_Node.empty()) return;
    m_Bed.Unplug(m_Node);
    m_Node.clear();
    m_Waiting.clear();
    m_Agenda.clear();
  }

  // Carries out what is due, then waits at most `wait` for a report from the
  // tool and hands it to the controller.
  void Serve(std::chrono::milliseconds wait) {
    CarryOutDue();
    const Millis now = Now();
    Millis limit = static_cast<Millis>(wait.count());
    if (!m_Agenda.empty()) limit = std::min(limit, m_Agenda.begin()->first > now ? m_Agenda.begin()->first - now : 0);
    if (!m_Waiting.empty()) limit = std::min(limit, m_BusyUntil > now ? m_BusyUntil - now : 0);
    if (m_Node.empty()) {
      // Off the link: nothing to read until it comes back.
      std::this_thread::sleep_for(std::chrono::milliseconds(limit));
    } else if (auto report = m_Bed.WaitForOutput(m_Node, std::chrono::milliseconds(limit))) {
      m_Waiting.push_back(std::move(*report));
    }
    TakeWaiting();
    CarryOutDue();
  }

  // Hands over the reports the tool wrote last, once it has ended: the
  // controller takes them at once, as nothing waits for its answers now.
  void Drain() {
    if (m_Node.empty()) return;
    for (HidReport& report : m_Bed.TakeOutputs(m_Node)) m_Waiting.push_back(std::move(report));
    m_BusyUntil = 0;
    TakeWaiting();
  }

  // Moves the reports the tool has written so far into the controller's
  // queue without handing them over yet: what comes to the node after this
  // was written by someone else.
  void Collect() {
    if (m_Node.empty()) return;
    for (HidReport& report : m_Bed.TakeOutputs(m_Node)) m_Waiting.push_back(std::move(report));
  }

  // Called after the controller has taken each report, and before it comes
  // back on a new node; the test may stop the tool there.
  void OnReportTaken(std::function<void()> hook) { m_AfterReport = std::move(hook); }
  void OnReturn(std::function<void()> before, std::function<void()> after) {
    m_BeforeReturn = std::move(before);
    m_AfterReturn = std::move(after);
  }

  CSimController& Controller() { return m_Server.Controller(); }
  const std::vector<std::string>& Nodes() const { return m_Plugged; }
  const std::string& Node() const { return m_Node; }

 private:
  enum class What { Answer, Leave, Return };
  struct Happening {
    What what;
    InputReport data{};
    bool returns = false;
    Millis returnAfterMs = 0;
  };

  Millis Now() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - m_Start);
    return static_cast<Millis>(elapsed.count());
  }

  // A busy controller takes the next report when it is done.
  void TakeWaiting() {
    while (!m_Waiting.empty() && Now() >= m_BusyUntil) {
      const HidReport report = std::move(m_Waiting.front());
      m_Waiting.pop_front();
      const Millis now = Now();
      Apply(m_Server.Receive(report, now), now);
      if (m_AfterReport) m_AfterReport();
    }
  }

  void Apply(const SimReaction& reaction, Millis at) {
    m_BusyUntil = std::max(m_BusyUntil, at + reaction.busyMs);
    for (const SimReaction::Output& output : reaction.outputs)
      m_Agenda.emplace(at + output.atMs, Happening{What::Answer, output.data});
    if (reaction.departure) {
      Happening leave{What::Leave};
      leave.returns = reaction.departure->returns;
      leave.returnAfterMs = reaction.departure->returnAfterMs;
      m_Agenda.emplace(at + reaction.departure->afterMs, leave);
    }
  }

  void CarryOutDue() {
    while (!m_Agenda.empty() && m_Agenda.begin()->first <= Now()) {
      auto due = m_Agenda.extract(m_Agenda.begin());
      const Happening& happening = due.mapped();
      const Millis now = Now();
      switch (happening.what) {
        case What::Answer:
          if (!m_Node.empty()) m_Bed.QueueInput(m_Node, Framed(happening.data));  // else lost with the node
          break;
        case What::Leave:
          if (m_Node.empty()) break;
          m_Server.Left(now);
          m_Bed.Unplug(m_Node);
          m_Node.clear();
          m_Waiting.clear();  // written to a controller that was leaving
          if (happening.returns) m_Agenda.emplace(now + happening.returnAfterMs, Happening{What::Return});
          break;
        case What::Return:
          if (m_BeforeReturn) m_BeforeReturn();
          Arrive(Now());
          if (m_AfterReturn) m_AfterReturn();
          break;
      }
    }
  }

  // The controller takes its new role before its node appears: the tool may
  // write to the node as soon as it is announced.
  void Arrive(Millis now) {
    m_Server.Arrived(now);
    CSimController& controller = m_Server.Controller();
    test::HidrawController presented;
    presented.vendorId = controller.VendorId();
    presented.productId = controller.ProductId();
    presented.reportDescriptor = InApplication() ? ApplicationReportDescriptor() : test::VendorReportDescriptor();
    presented.port = m_Port;  // it comes back on the hub port it left
    m_Node = m_Bed.Plug(presented);
    m_Plugged.push_back(m_Node);
    m_BusyUntil = now;
  }

  bool InApplication() const { return m_Server.Controller().Role() == SimRole::Application; }

  // As hidraw hands an input report to a reader: a numbered one with its ID first.
  HidReport Framed(const InputReport& data) const {
    const std::size_t idBytes = InApplication() ? 1 : 0;
    HidReport report(idBytes + data.size());
    if (idBytes) report[0] = kApplicationReportId;
    std::copy(data.begin(), data.end(), report.begin() + static_cast<std::ptrdiff_t>(idBytes));
    return report;
  }

  test::CUmockdevHidraw& m_Bed;
  CSimDeviceServer m_Server;
  SteadyClock::time_point m_Start;
  int m_Port;
  std::multimap<Millis, Happening> m_Agenda;  // equal times keep their order
  std::deque<HidReport> m_Waiting;
  Millis m_BusyUntil = 0;
  std::string m_Node;  // empty while the controller is off the link
  std::vector<std::string> m_Plugged;
  std::function<void()> m_AfterReport;
  std::function<void()> m_BeforeReturn;
  std::function<void()> m_AfterReturn;
};

// The program under test, started with the test's environment (the preload
// and UMOCKDEV_DIR included) and its output going to two files.
class CChildProcess {
 public:
  // `environment` ("NAME=value") replaces or adds to the test's own.
  CChildProcess(const std::vector<std::string>& arguments, const std::string& outPath, const std::string& errPath,
                const std::vector<std::string>& environment = {}) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Nothing of the testbed's (sockets, pty masters) leaks into the tool.
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    // The fixture ignores SIGHUP; the tool starts as a user's shell would start it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
      const std::string text = *variable;
      const std::string name = text.substr(0, text.find('=') + 1);
      const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& given) {
        return given.compare(0, name.size(), name) == 0;
      });
      if (!replaced) variables.push_back(text);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    m_Error = posix_spawn(&m_Pid, argv[0], &files, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
  }
  ~CChildProcess() {
    if (!Started() || m_Ended) return;
    kill(m_Pid, SIGKILL);
    waitpid(m_Pid, &m_Status, 0);
  }
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;

  bool Started() const { return m_Error == 0; }
  int SpawnError() const { return m_Error; }
  bool Ended() {
    if (!m_Ended && waitpid(m_Pid, &m_Status, WNOHANG) == m_Pid) m_Ended = true;
    return m_Ended;
  }
  void Kill() {
    kill(m_Pid, SIGKILL);
    m_Ended = waitpid(m_Pid, &m_Status, 0) == m_Pid;
  }
  int Status() const { return m_Status; }
  void Signal(int signal) { kill(m_Pid, signal); }

 private:
  pid_t m_Pid = -1;
  int m_Error = 0;
  bool m_Ended = false;
  int m_Status = 0;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

class CliProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bed.Active()) << "run this under umockdev-wrapper, as ctest does"; }

  test::CUmockdevHidraw bed;
};

TEST_F(CliProcessTest, UpdateSwitchesIntoTheLoaderAndWritesTheImage) {
  const std::vector<std::uint8_t> payload = test::MakePayload(300, 7);
  const qv_firmware_header header = test::LoaderHeader(0x4104, static_cast<std::uint32_t>(payload.size()), 231);
  const test::CTempImage image(header, payload);

  SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::E);
  config.version = 117;
  config.timing.reenumerationMs = kReenumerationMs;
  CNodeLink link(bed, config);
  link.PlugIn();

  const std::string stem =
      (std::filesystem::temp_directory_path() / ("zarvo-update-" + std::to_string(::getpid()))).string();
  const std::string outPath = stem + ".out";
  const std::string errPath = stem + ".err";
  CChildProcess child({ZARVO_UPDATE_BINARY, "--json", "update", image.Path()}, outPath, errPath);
  ASSERT_TRUE(child.Started()) << "cannot start " << ZARVO_UPDATE_BINARY << ": " << std::strerror(child.SpawnError());

  const auto limit = SteadyClock::now() + kRunLimit;
  bool timedOut = false;
  while (!child.Ended()) {
    if (SteadyClock::now() >= limit) {
      child.Kill();
      timedOut = true;
      break;
    }
    link.Serve(10ms);
  }
  link.Drain();

  const std::string out = ReadFile(outPath);
  const std::string err = ReadFile(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  const std::string record = "standard output:\n" + out + "standard error:\n" + err + "controller:\n" +
                             link.Controller().DescribeLog();
  ASSERT_FALSE(timedOut) << "the tool did not finish within " << kRunLimit.count() << " s\n" << record;
  ASSERT_TRUE(WIFEXITED(child.Status()) && WEXITSTATUS(child.Status()) == 0) << Describe(child.Status()) << "\n"
                                                                             << record;

  std::vector<nlohmann::json> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    events.push_back(nlohmann::json::parse(line, nullptr, false));
    ASSERT_FALSE(events.back().is_discarded()) << "not JSON: " << line << "\n" << record;
  }
  ASSERT_FALSE(events.empty()) << record;
  // Confirmed by the version the controller reports after its restart.
  EXPECT_EQ(events.back(), nlohmann::json({{"event", "result"},
                                           {"ok", true},
                                           {"code", "ok"},
                                           {"exitCode", 0},
                                           {"confirmed", true},
                                           {"version", "v2.31"}}))
      << record;

  // It found the controller in its application role on the first node and
  // read its version through the numbered report (the ID taken off).
  const auto controller = std::find_if(events.begin(), events.end(), [](const nlohmann::json& event) {
    return event.value("event", "") == "controller";
  });
  ASSERT_NE(controller, events.end()) << record;
  EXPECT_EQ(controller->value("kind", ""), "KindE");
  EXPECT_EQ(controller->value("path", ""), "/dev/hidraw0");
  EXPECT_EQ(controller->value("deviceVersion", 0), 117) << record;
  const bool waitedForLoader = std::any_of(events.begin(), events.end(), [](const nlohmann::json& event) {
    return event.value("event", "") == "state" && event.value("phase", "") == "waiting";
  });
  EXPECT_TRUE(waitedForLoader) << record;

  // The loader came back on a node of its own, and the tool wrote the image
  // there: the payload at writeBase, then the image's version word, then the
  // finish that the controller restarted on.
  ASSERT_GE(link.Nodes().size(), 2u);
  EXPECT_EQ(link.Nodes()[1], "/dev/hidraw1");
  CSimController& sim = link.Controller();
  EXPECT_EQ(sim.ReadMemory(sim.Addresses().writeBase, payload.size()), payload) << record;
  EXPECT_EQ(sim.VersionWord(), header.version);
  EXPECT_EQ(sim.CountReceived(7), 1u);
  EXPECT_EQ(sim.Version(), header.version);
  // Every report reached the controller in the shape its role declares.
  for (const SimLogEntry& entry : sim.Log()) EXPECT_NE(entry.kind, SimLogKind::Rejected) << FormatLogEntry(entry);
}

// The station on two hub ports of the real backend: the second controller
// arrives while the first is being updated, each is followed through its
// switch by its port, and once the first is confirmed and pulled out the
// next one plugged into its port is taken. The summary has a line each.
TEST_F(CliProcessTest, WatchTakesControllersOnTwoPortsAsTheyArrive) {
  const std::vector<std::uint8_t> payload = test::MakePayload(300, 7);
  const qv_firmware_header header = test::LoaderHeader(0x4104, static_cast<std::uint32_t>(payload.size()), 231);
  const test::CTempImage image(header, payload);
  const auto config = [](DeviceKind kind) {
    SimControllerConfig made = SimControllerConfig::ForKind(kind);
    made.timing.reenumerationMs = kReenumerationMs;
    return made;
  };
  CNodeLink first(bed, config(DeviceKind::E), 1), second(bed, config(DeviceKind::G), 2),
      next(bed, config(DeviceKind::E), 1);
  first.PlugIn();

  const std::string stem =
      (std::filesystem::temp_directory_path() / ("zarvo-watch-" + std::to_string(::getpid()))).string();
  const std::string outPath = stem + ".out", errPath = stem + ".err", csvPath = stem + ".csv";
  std::filesystem::remove(csvPath);
  CChildProcess child({ZARVO_UPDATE_BINARY, "watch", image.Path(), "--count", "3", "--summary", csvPath}, outPath,
                      errPath);
  ASSERT_TRUE(child.Started()) << std::strerror(child.SpawnError());
  // The station has told the first controller's end.
  const auto firstEnded = [&] {
    std::istringstream lines(ReadFile(outPath));
    for (std::string line; std::getline(lines, line);)
      if (line.find("\"event\":\"result\"") != std::string::npos && line.find("\"port\":\"1-1\"") != std::string::npos)
        return true;
    return false;
  };
  const auto start = SteadyClock::now(), limit = start + kRunLimit;
  bool timedOut = false, secondIn = false, swapped = false;
  while (!child.Ended()) {
    if (SteadyClock::now() >= limit) {
      child.Kill();
      timedOut = true;
      break;
    }
    if (!secondIn && SteadyClock::now() - start > 150ms) {
      second.PlugIn();
      secondIn = true;
    }
    // The first has ended (the second may have too): the user swaps it.
    if (secondIn && !swapped && firstEnded()) {
      first.PullOut();
      next.PlugIn();
      swapped = true;
    }
    first.Serve(3ms);
    second.Serve(3ms);
    next.Serve(3ms);
  }
  for (CNodeLink* link : {&first, &second, &next}) link->Drain();
  const std::string out = ReadFile(outPath), err = ReadFile(errPath), csv = ReadFile(csvPath);
  for (const std::string& path : {outPath, errPath, csvPath}) std::filesystem::remove(path);
  const std::string record = "standard output:\n" + out + "standard error:\n" + err + "summary:\n" + csv;
  ASSERT_FALSE(timedOut) << record;
  ASSERT_TRUE(WIFEXITED(child.Status()) && WEXITSTATUS(child.Status()) == 0) << Describe(child.Status()) << "\n"
                                                                             << record;
  std::vector<std::string> ports;
  bool freed = false;
  std::istringstream lines(out);  // JSON lines: its output is no terminal
  for (std::string line; std::getline(lines, line);) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << "not JSON: " << line;
    if (event.value("event", "") == "result") {
      EXPECT_EQ(event.value("code", ""), "ok") << line;
      ports.push_back(event.value("port", ""));
    }
    freed |= event.value("event", "") == "unplugged" && event.value("port", "") == "1-1";
  }
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<std::string>{"1-1", "1-1", "1-2"})) << record;
  EXPECT_TRUE(freed) << record;
  for (CNodeLink* link : {&first, &second, &next}) {
    CSimController& sim = link->Controller();
    EXPECT_EQ(sim.ReadMemory(sim.Addresses().writeBase, payload.size()), payload) << record;
    EXPECT_EQ(sim.Version(), header.version);
    EXPECT_EQ(sim.CountReceived(7), 1u);  // finished once: never updated twice
  }
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
}

// The program as a shell starts it, with its output going where the issue
// reports saw it fail: a standard output that takes nothing ends non-zero for
// every command, help and version included; a trace over the image is
// refused; a trace that cannot be written is the exit code and the last line.
TEST_F(CliProcessTest, ExitCodesWhenOutputsFail) {
  const test::CTempImage image(test::LoaderHeader(0x4102, 700), test::MakePayload(700));
  const std::string imageBefore = ReadFile(image.Path());
  const std::string stem =
      (std::filesystem::temp_directory_path() / ("zarvo-outputs-" + std::to_string(::getpid()))).string();
  const std::string outPath = stem + ".out", errPath = stem + ".err";
  const struct {
    std::vector<std::string> args;
    std::string out;  // where standard output goes
    int exitCode;
  } rows[] = {
      {{"--simulate", "KindC", "list"}, "/dev/full", 74},
      {{"--json", "--simulate", "KindC", "list"}, "/dev/full", 74},
      {{"--help"}, "/dev/full", 74},
      {{"--version"}, "/dev/full", 74},
      {{"inspect", image.Path()}, "/dev/full", 74},
      {{"--record", image.Path(), "--simulate", "KindC", "update", image.Path()}, outPath, 64},
      {{"--json", "--record", "/dev/full", "--simulate", "KindC", "update", image.Path()}, outPath, 73},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args{ZARVO_UPDATE_BINARY};
    args.insert(args.end(), row.args.begin(), row.args.end());
    std::string line;
    for (const std::string& arg : row.args) line += arg + " ";
    SCOPED_TRACE(line + "> " + row.out);
    CChildProcess child(args, row.out, errPath);
    ASSERT_TRUE(child.Started()) << std::strerror(child.SpawnError());
    const auto limit = SteadyClock::now() + kRunLimit;
    while (!child.Ended() && SteadyClock::now() < limit) std::this_thread::sleep_for(10ms);
    if (!child.Ended()) child.Kill();
    EXPECT_TRUE(WIFEXITED(child.Status()) && WEXITSTATUS(child.Status()) == row.exitCode)
        << Describe(child.Status()) << "\n" << ReadFile(errPath);
    if (row.out == outPath && row.args[0] == "--json") {
      const std::string out = ReadFile(outPath);
      const auto last = nlohmann::json::parse(out.substr(out.rfind('\n', out.size() - 2) + 1), nullptr, false);
      EXPECT_EQ(last.value("exitCode", -1), row.exitCode) << out;
    }
    EXPECT_EQ(ReadFile(image.Path()), imageBefore);
  }
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
}

// What a trace says of the devices, without the times, the numbers and the
// paths: one line per event, cut after the tool's last write, the restart
// request. What follows races the restart: on the fake nodes the answer
// queued just before the node goes may be lost with it, and the tool's look
// for the restarting controller depends on which of its threads comes first.
std::vector<std::string> DeviceEvents(const std::string& tracePath) {
  std::vector<std::string> events;
  std::size_t lastWrite = 0;
  bool finished = false;
  std::istringstream lines(ReadFile(tracePath));
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.contains("ev")) continue;  // the head line
    // After the finish command the controller restarts: how often the tool
    // looks for it while it is away is the bus's timing (udev's or the
    // simulation's), and the finish's own answer may be lost as the fake
    // node goes away; only what the tool says to the controller that came
    // back is compared.
    if (finished && event["ev"] != "write") continue;
    if (event["ev"] == "write" && event.value("hex", std::string()).starts_with("000507")) finished = true;
    nlohmann::json kept = event;
    for (const char* field : {"n", "t", "path", "image"}) kept.erase(field);
    if (kept.contains("devices"))
      for (auto& device : kept["devices"]) device = {device["vid"], device["pid"]};
    if (kept["ev"] == "write") lastWrite = events.size() + 1;
    events.push_back(kept.dump());
  }
  events.resize(lastWrite);
  return events;
}

// The same update recorded through the real backend on the fake nodes and
// through the simulated bus gives the same events: the same lists, opens and
// reports, byte for byte.
TEST_F(CliProcessTest, RecordingOnTheSystemBackendMatchesTheSimulatedBus) {
  const std::vector<std::uint8_t> payload = test::MakePayload(46 * 6 + 9, 3);
  const test::CTempImage image(test::LoaderHeader(0x4102, static_cast<std::uint32_t>(payload.size()), 207), payload);
  const std::string stem =
      (std::filesystem::temp_directory_path() / ("zarvo-record-" + std::to_string(::getpid()))).string();
  const std::string systemTrace = stem + "-system.jsonl", simulatedTrace = stem + "-sim.jsonl";
  const std::string outPath = stem + ".out", errPath = stem + ".err";

  CNodeLink link(bed, SimControllerConfig::ForKind(DeviceKind::C));
  link.PlugIn();
  {
    CChildProcess child({ZARVO_UPDATE_BINARY, "--record", systemTrace, "update", image.Path()}, outPath, errPath);
    ASSERT_TRUE(child.Started()) << std::strerror(child.SpawnError());
    const auto limit = SteadyClock::now() + kRunLimit;
    while (!child.Ended() && SteadyClock::now() < limit) link.Serve(10ms);
    if (!child.Ended()) child.Kill();
    link.Drain();
    ASSERT_TRUE(WIFEXITED(child.Status()) && WEXITSTATUS(child.Status()) == 0)
        << Describe(child.Status()) << "\n" << ReadFile(errPath);
  }
  {
    CChildProcess child({ZARVO_UPDATE_BINARY, "--simulate", "KindC", "--record", simulatedTrace, "update",
                         image.Path()},
                        outPath, errPath);
    ASSERT_TRUE(child.Started()) << std::strerror(child.SpawnError());
    const auto limit = SteadyClock::now() + kRunLimit;
    while (!child.Ended() && SteadyClock::now() < limit) std::this_thread::sleep_for(10ms);
    if (!child.Ended()) child.Kill();
    ASSERT_TRUE(WIFEXITED(child.Status()) && WEXITSTATUS(child.Status()) == 0)
        << Describe(child.Status()) << "\n" << ReadFile(errPath);
  }
  const auto system = DeviceEvents(systemTrace);
  const auto simulated = DeviceEvents(simulatedTrace);
  for (const std::string& path : {systemTrace, simulatedTrace, outPath, errPath}) std::filesystem::remove(path);

  // The payload went out in the reports compared.
  const auto writes = std::count_if(system.begin(), system.end(),
                                    [](const std::string& e) { return e.find("\"ev\":\"write\"") != std::string::npos; });
  EXPECT_GE(writes, 7) << "the update's chunks are missing";
  ASSERT_EQ(system.size(), simulated.size());
  for (std::size_t i = 0; i < system.size(); ++i) EXPECT_EQ(system[i], simulated[i]) << "event " << i + 1;
}

// --- one program per controller, across users and across the switch ---

// Where the first program is when the second starts.
enum class Moment { AwayForTheSwitch, Erase, Transfer, VersionWord, Finish };

struct SecondProgramRow {
  const char* name;
  Moment moment;
  // False: the second program cannot use the shared lock folder and falls
  // back to its own; only the lock on the node it opens can stop it.
  bool sharesTheLockFolder;
};

void PrintTo(const SecondProgramRow& row, std::ostream* out) { *out << row.name; }

class SecondProgramTest : public CliProcessTest, public ::testing::WithParamInterface<SecondProgramRow> {};

// A family-E controller is switched into its loader and updated by a first
// program. At one moment of that run the first is held still (SIGSTOP) and a
// second program of another user (another XDG_RUNTIME_DIR) runs `update` on
// the same controller: it must be refused without writing a single report,
// and the first must then finish its update as if nothing had happened.
TEST_P(SecondProgramTest, IsRefusedWithoutAWordToTheController) {
  const SecondProgramRow& row = GetParam();
  const std::vector<std::uint8_t> payload = test::MakePayload(46 * 6 + 9, 5);
  const qv_firmware_header header = test::LoaderHeader(0x4104, static_cast<std::uint32_t>(payload.size()), 233);
  const test::CTempImage image(header, payload);

  SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::E);
  config.version = 117;
  // Long enough for the first program's switch request to have ended.
  config.timing.reenumerationMs = 1000;
  CNodeLink link(bed, config);
  link.PlugIn();

  namespace fs = std::filesystem;
  const fs::path scratch = fs::temp_directory_path() / ("zarvo-second-" + std::to_string(::getpid()));
  const fs::path secondUser = scratch / "runtime-of-another-user";
  fs::create_directories(secondUser);
  const std::string stem = (scratch / "run").string();
  std::vector<std::string> secondEnvironment{"XDG_RUNTIME_DIR=" + secondUser.string()};
  // A folder that cannot be written in (it is not there).
  if (!row.sharesTheLockFolder) secondEnvironment.push_back("ZARVO_LOCK_DIR=" + (scratch / "missing").string());

  CChildProcess first({ZARVO_UPDATE_BINARY, "--json", "update", image.Path()}, stem + "-first.out",
                      stem + "-first.err");
  ASSERT_TRUE(first.Started()) << std::strerror(first.SpawnError());

  bool secondRan = false;
  int secondStatus = 0;
  std::string secondOut, secondErr;
  std::vector<HidReport> strays;
  // Runs the second program to its end while the first stands still.
  const auto runSecond = [&] {
    secondRan = true;
    link.Collect();
    {
      CChildProcess second({ZARVO_UPDATE_BINARY, "--json", "update", image.Path()}, stem + "-second.out",
                           stem + "-second.err", secondEnvironment);
      if (!second.Started()) return;
      const auto limit = SteadyClock::now() + 15s;
      while (!second.Ended() && SteadyClock::now() < limit) std::this_thread::sleep_for(5ms);
      if (!second.Ended()) second.Kill();
      secondStatus = second.Status();
    }
    secondOut = ReadFile(stem + "-second.out");
    secondErr = ReadFile(stem + "-second.err");
    if (!link.Node().empty()) strays = bed.TakeOutputs(link.Node());
  };
  const auto holdFirstAndRunSecond = [&] {
    first.Signal(SIGSTOP);
    runSecond();
    first.Signal(SIGCONT);
  };

  CSimController& sim = link.Controller();
  std::optional<SteadyClock::time_point> finishPauseFrom;
  const auto at = [&](std::uint16_t command, std::size_t count) {
    return [&, command, count] {
      if (!secondRan && sim.CountReceived(command) == count) holdFirstAndRunSecond();
    };
  };
  switch (row.moment) {
    case Moment::AwayForTheSwitch:
      // The controller comes back while the first program stands still: the
      // second finds the loader first.
      link.OnReturn([&] { first.Signal(SIGSTOP); },
                    [&] {
                      runSecond();
                      first.Signal(SIGCONT);
                    });
      break;
    case Moment::Erase: link.OnReportTaken(at(4, 1)); break;
    case Moment::Transfer: link.OnReportTaken(at(3, 3)); break;
    case Moment::VersionWord: link.OnReportTaken(at(2, 1)); break;
    case Moment::Finish:
      // The version word is answered at once; then the first program pauses
      // two seconds before its finish command.
      link.OnReportTaken([&] {
        if (!finishPauseFrom && sim.CountReceived(2) == 1) finishPauseFrom = SteadyClock::now() + 300ms;
      });
      break;
  }

  const auto limit = SteadyClock::now() + kRunLimit;
  bool timedOut = false;
  while (!first.Ended()) {
    if (SteadyClock::now() >= limit) {
      first.Kill();
      timedOut = true;
      break;
    }
    link.Serve(10ms);
    if (finishPauseFrom && !secondRan && SteadyClock::now() >= *finishPauseFrom) {
      EXPECT_EQ(sim.CountReceived(7), 0u) << "past the finish pause already";
      holdFirstAndRunSecond();
    }
  }
  link.Drain();

  const std::string firstOut = ReadFile(stem + "-first.out");
  const std::string record = "first program:\n" + firstOut + ReadFile(stem + "-first.err") +
                             "second program:\n" + secondOut + secondErr + "controller:\n" + sim.DescribeLog();
  fs::remove_all(scratch);
  ASSERT_FALSE(timedOut) << record;
  ASSERT_TRUE(secondRan) << "the moment never came\n" << record;

  // The second program was told, and said nothing to the controller.
  EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 75) << Describe(secondStatus) << "\n" << record;
  EXPECT_NE(secondOut.find(R"("code":"busy")"), std::string::npos) << record;
  EXPECT_TRUE(strays.empty()) << strays.size() << " reports of the second program reached the controller\n"
                              << record;
  if (!row.sharesTheLockFolder) {
    EXPECT_NE(secondErr.find("warning: cannot lock"), std::string::npos) << "the fallback is told\n" << record;
  }

  // The first finished its update, and the controller holds it.
  EXPECT_TRUE(WIFEXITED(first.Status()) && WEXITSTATUS(first.Status()) == 0) << Describe(first.Status()) << "\n"
                                                                             << record;
  // ...and confirmed it by the version the controller reports after its restart.
  EXPECT_NE(firstOut.find(R"({"code":"ok","confirmed":true,"event":"result","exitCode":0,"ok":true,"version":")" +
                          FormatImageVersion(header) + "\"}"),
            std::string::npos)
      << record;
  EXPECT_EQ(sim.ReadMemory(sim.Addresses().writeBase, payload.size()), payload) << record;
  EXPECT_EQ(sim.VersionWord(), header.version);
  EXPECT_EQ(sim.CountReceived(7), 1u);
}

// On the loader's node the node lock alone must hold for a program that
// cannot use the shared folder; while the controller is away only the port's
// lock file can, so that row has no such twin.
INSTANTIATE_TEST_SUITE_P(
    AtEveryMoment, SecondProgramTest,
    ::testing::Values(SecondProgramRow{"WhileTheControllerIsAwayForTheSwitch", Moment::AwayForTheSwitch, true},
                      SecondProgramRow{"DuringTheErase", Moment::Erase, true},
                      SecondProgramRow{"DuringTheTransfer", Moment::Transfer, true},
                      SecondProgramRow{"DuringTheVersionWord", Moment::VersionWord, true},
                      SecondProgramRow{"DuringTheFinish", Moment::Finish, true},
                      SecondProgramRow{"DuringTheEraseWithoutTheSharedFolder", Moment::Erase, false},
                      SecondProgramRow{"DuringTheTransferWithoutTheSharedFolder", Moment::Transfer, false},
                      SecondProgramRow{"DuringTheFinishWithoutTheSharedFolder", Moment::Finish, false}),
    [](const ::testing::TestParamInfo<SecondProgramRow>& param) { return std::string(param.param.name); });


// --- a run cut short, found by the next program ---

// A scratch folder of the test's: the tool's state folder, its outputs, the
// image's spare copy.
class CutShortRunTest : public CliProcessTest {
 protected:
  CutShortRunTest() { std::filesystem::create_directories(m_Scratch); }
  ~CutShortRunTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(m_Scratch, ignored);
  }

  struct ToolRun {
    int status = 0;
    std::string out, err;
    bool timedOut = false;
    bool Exited(int code) const { return !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == code; }
    std::string Record() const {
      return (timedOut ? "timed out\n" : Describe(status) + "\n") + "standard output:\n" + out + "standard error:\n" + err;
    }
  };

  // The tool to its end, with the controller served meanwhile; English, and
  // the state folder the test's.
  ToolRun Run(const std::vector<std::string>& args, CNodeLink& link) {
    std::vector<std::string> argv{ZARVO_UPDATE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string outPath = (m_Scratch / "run.out").string(), errPath = (m_Scratch / "run.err").string();
    ToolRun run;
    {
      CChildProcess child(argv, outPath, errPath, {"XDG_STATE_HOME=" + StateHome().string(), "LANGUAGE=en"});
      if (!child.Started()) {
        run.timedOut = true;
        run.err = std::string("cannot start: ") + std::strerror(child.SpawnError());
        return run;
      }
      const auto limit = SteadyClock::now() + kRunLimit;
      while (!child.Ended()) {
        if (SteadyClock::now() >= limit) {
          child.Kill();
          run.timedOut = true;
          break;
        }
        link.Serve(5ms);
      }
      link.Drain();
      run.status = child.Status();
    }
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
  }

  std::filesystem::path StateHome() const { return m_Scratch / "state"; }
  // The journals the tool has left, as their files hold them.
  std::vector<nlohmann::json> Journals() const {
    std::vector<nlohmann::json> journals;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(StateHome() / "zarvo-update", error))
      if (entry.path().filename().string().starts_with("journal-"))
        journals.push_back(nlohmann::json::parse(ReadFile(entry.path().string()), nullptr, false));
    return journals;
  }

  // A family-E controller, switched into its loader by an update, drops off
  // the bus at the third chunk and does not come back: the run is cut short
  // with the controller erased. Then its user plugs it back in, in its loader
  // (a new node on the same hub port).
  void CutShortAndPlugBack(CNodeLink& link, const test::CTempImage& image) {
    link.PlugIn();
    const ToolRun cut = Run({"update", image.Path()}, link);
    ASSERT_FALSE(cut.timedOut) << cut.Record();
    ASSERT_FALSE(cut.Exited(0)) << cut.Record();
    const auto journals = Journals();
    ASSERT_EQ(journals.size(), 1u) << cut.Record();
    EXPECT_EQ(journals[0].value("port", ""), "1-1") << journals[0].dump();
    EXPECT_EQ(journals[0].value("identity", ""), "KindE") << journals[0].dump();
    EXPECT_EQ(journals[0].value("lastSeenAs", ""), "KindG") << journals[0].dump();
    EXPECT_EQ(journals[0].value("phase", ""), "writing") << journals[0].dump();
    EXPECT_EQ(journals[0].value("holds", ""), "loader-erased") << journals[0].dump();
    EXPECT_EQ(journals[0].value("image", ""), std::filesystem::absolute(image.Path()).string());
    link.Controller().ClearFaults();
    link.PlugIn();
  }

  static SimControllerConfig DropsOffWhileWritten() {
    SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::E);
    config.version = 117;
    config.timing.reenumerationMs = kReenumerationMs;
    config.faults.push_back({.kind = SimFaultKind::LeaveBus, .nth = 3, .command = simreq::kWriteImage});
    return config;
  }

  std::filesystem::path m_Scratch = std::filesystem::temp_directory_path() /
                                    ("zarvo-cut-short-" + std::to_string(::getpid()));
  const std::string m_Hint =
      "zarvo-update: the update of KindE on port 1-1 (cut short while writing) waits in its loader; finish it "
      "with: zarvo-update resume\n";
};

// The next program sees the journal of the run cut short on the same port
// and says how to finish it; `resume`, or `update` with the same image,
// finishes it: the controller holds the image and confirms its version, the
// journal goes, and a second `resume` finds nothing and says nothing to the
// controller.
TEST_F(CutShortRunTest, TheNextProgramFinishesIt) {
  const std::vector<std::uint8_t> payload = test::MakePayload(46 * 6 + 9, 4);
  const test::CTempImage image(test::LoaderHeader(0x4104, static_cast<std::uint32_t>(payload.size()), 231), payload);
  const struct {
    const char* name;
    std::vector<std::string> finish;
    std::string said;  // at the start of its output, or of its errors for update
  } rows[] = {
      {"resume", {"resume"}, "finishing the update of KindE on port 1-1 (cut short while writing) with " +
                                 std::filesystem::absolute(image.Path()).string() + "\n"},
      {"update with the same image", {"update", image.Path()}, m_Hint},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(StateHome());
    CNodeLink link(bed, DropsOffWhileWritten());
    CutShortAndPlugBack(link, image);
    if (HasFatalFailure()) return;

    const ToolRun listed = Run({"list"}, link);
    EXPECT_TRUE(listed.Exited(0)) << listed.Record();
    EXPECT_EQ(listed.err, m_Hint) << listed.Record();

    const ToolRun finished = Run(row.finish, link);
    const std::string record = finished.Record() + "controller:\n" + link.Controller().DescribeLog();
    EXPECT_TRUE(finished.Exited(0)) << record;
    EXPECT_EQ((row.finish[0] == "resume" ? finished.out : finished.err).rfind(row.said, 0), 0u) << record;
    EXPECT_NE(finished.out.find("update finished successfully"), std::string::npos) << record;
    EXPECT_NE(finished.out.find("v2.31"), std::string::npos) << record;
    CSimController& sim = link.Controller();
    EXPECT_EQ(sim.ReadMemory(sim.Addresses().writeBase, payload.size()), payload) << record;
    EXPECT_EQ(sim.Version(), 231);
    EXPECT_TRUE(Journals().empty()) << record;

    const std::size_t exchanged = sim.Log().size();
    const ToolRun again = Run({"resume"}, link);
    EXPECT_TRUE(again.Exited(0)) << again.Record();
    EXPECT_EQ(again.out, "no cut-short update to finish\n") << again.Record();
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(sim.Log().size(), exchanged) << sim.DescribeLog();
    link.PullOut();
  }
}

// An image that is not the one the cut-short run wrote is reported by the
// next program and never used: resume ends with the image's exit code,
// sends nothing to the controller and leaves the journal as it was.
TEST_F(CutShortRunTest, AChangedOrGoneImageIsReportedNeverUsed) {
  const std::vector<std::uint8_t> payload = test::MakePayload(46 * 6 + 9, 4);
  const test::CTempImage image(test::LoaderHeader(0x4104, static_cast<std::uint32_t>(payload.size()), 231), payload);
  const std::string path = std::filesystem::absolute(image.Path()).string();
  CNodeLink link(bed, DropsOffWhileWritten());
  CutShortAndPlugBack(link, image);
  if (HasFatalFailure()) return;
  const std::string journalBefore = Journals().at(0).dump();

  const test::CTempImage rebuilt(test::LoaderHeader(0x4104, static_cast<std::uint32_t>(payload.size()), 231),
                                 test::MakePayload(46 * 6 + 9, 5));
  const struct {
    const char* name;
    std::function<void()> spoil;
    int exitCode;
    std::string why;
  } rows[] = {
      {"rebuilt in place",
       [&] { std::ofstream(path, std::ios::binary | std::ios::trunc) << ReadFile(rebuilt.Path()); }, 65,
       path + " has changed since"},
      {"removed", [&] { std::filesystem::remove(path); }, 66, "cannot read " + path},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.spoil();
    const std::string cannot =
        "zarvo-update: the update of KindE on port 1-1 (cut short while writing) cannot be finished: " + row.why;
    const ToolRun listed = Run({"list"}, link);
    EXPECT_TRUE(listed.Exited(0)) << listed.Record();
    EXPECT_EQ(listed.err.rfind(cannot, 0), 0u) << listed.Record();

    const std::size_t exchanged = link.Controller().Log().size();
    const ToolRun resumed = Run({"resume"}, link);
    EXPECT_TRUE(resumed.Exited(row.exitCode)) << resumed.Record();
    EXPECT_EQ(resumed.err.rfind(cannot, 0), 0u) << resumed.Record();
    EXPECT_EQ(resumed.out, "");
    EXPECT_EQ(link.Controller().Log().size(), exchanged) << link.Controller().DescribeLog();
    ASSERT_EQ(Journals().size(), 1u);
    EXPECT_EQ(Journals()[0].dump(), journalBefore);
  }
}


// A station given another image finishes the cut-short update by itself,
// with the journal's image: the controller ends with what it was being given.
TEST_F(CutShortRunTest, TheStationFinishesItWithTheJournalsImage) {
  const std::vector<std::uint8_t> payload = test::MakePayload(46 * 6 + 9, 4);
  const test::CTempImage image(test::LoaderHeader(0x4104, static_cast<std::uint32_t>(payload.size()), 231), payload);
  const test::CTempImage stations(test::LoaderHeader(0x4104, static_cast<std::uint32_t>(payload.size()), 240),
                                  test::MakePayload(46 * 6 + 9, 6));
  CNodeLink link(bed, DropsOffWhileWritten());
  CutShortAndPlugBack(link, image);
  if (HasFatalFailure()) return;

  const ToolRun station = Run({"watch", "--count", "1", stations.Path()}, link);
  const std::string record = station.Record() + "controller:\n" + link.Controller().DescribeLog();
  EXPECT_TRUE(station.Exited(0)) << record;
  std::map<std::string, nlohmann::json> events;
  std::istringstream lines(station.out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object()) events[event.value("event", "")] = event;
  }
  ASSERT_TRUE(events.contains("cut-short")) << record;
  EXPECT_EQ(events["cut-short"].value("finishing", false), true) << record;
  EXPECT_EQ(events["cut-short"].value("image", ""), std::filesystem::absolute(image.Path()).string()) << record;
  ASSERT_TRUE(events.contains("result")) << record;
  EXPECT_EQ(events["result"].value("ok", false), true) << record;
  EXPECT_TRUE(events["result"].contains("cutShort")) << record;
  CSimController& sim = link.Controller();
  EXPECT_EQ(sim.ReadMemory(sim.Addresses().writeBase, payload.size()), payload) << record;
  EXPECT_EQ(sim.Version(), 231);
  EXPECT_TRUE(Journals().empty()) << record;
}

// The controller was recovered some other way and comes back at the port in
// its application: `list` finds it answering its version query there and
// drops the journal, with nothing said of it.
TEST_F(CutShortRunTest, ARecoveredControllerSettlesItsJournal) {
  const std::vector<std::uint8_t> payload = test::MakePayload(46 * 6 + 9, 4);
  const test::CTempImage image(test::LoaderHeader(0x4104, static_cast<std::uint32_t>(payload.size()), 231), payload);
  CNodeLink cut(bed, DropsOffWhileWritten());
  cut.PlugIn();
  const ToolRun run = Run({"update", image.Path()}, cut);
  ASSERT_FALSE(run.timedOut) << run.Record();
  ASSERT_EQ(Journals().size(), 1u) << run.Record();

  SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::E);
  config.version = 231;
  CNodeLink recovered(bed, config);
  recovered.PlugIn();
  const ToolRun listed = Run({"list"}, recovered);
  EXPECT_TRUE(listed.Exited(0)) << listed.Record();
  EXPECT_EQ(listed.err, "") << listed.Record();
  EXPECT_NE(listed.out.find("v2.31"), std::string::npos) << listed.Record();
  EXPECT_TRUE(Journals().empty()) << listed.Record();
  const ToolRun resumed = Run({"resume"}, recovered);
  EXPECT_TRUE(resumed.Exited(0)) << resumed.Record();
  EXPECT_EQ(resumed.out, "no cut-short update to finish\n") << resumed.Record();
}

}  // namespace
}  // namespace zarvo
