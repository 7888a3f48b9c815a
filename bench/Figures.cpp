// The figures the tool is held to, each printed beside its target and the
// floor it was divided by. Everything runs through the real command line, on
// the simulated controller with the real clock and 1 ms per report each way:
// - in this process, through the same entry as the program, where the
//   controller's log is needed (when the first and the last chunk arrived,
//   how many exchanges there were) and the protocol's pauses are counted;
// - as a child process of the built program, where the process's own CPU
//   time, peak memory or start-up is what is measured.
//
//   zarvo_figures [--workdir DIR]     (exit 1 when a figure misses its target)
//   zarvo_figures --update-only [--rounds N] [--workdir DIR]
//                                     only the two update figures, the median of
//                                     N runs (3): to set two builds side by side
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchImage.h"
#include "bench/ChildProcess.h"
#include "bench/FigureTable.h"
#include "cli/Commands.h"
#include "cli/Session.h"
#include "protocol/Protocol.h"
#include "sim/SimBus.h"


namespace zarvo {
namespace {

namespace fs = std::filesystem;
using bench::Fixed;
using bench::Median;
using bench::Repeat;
using Seconds = std::chrono::duration<double>;

constexpr const char* kProgram = ZARVO_UPDATE_PROGRAM;  // the built zarvo-update
constexpr Millis kRoundTripMs = 2;                      // 1 ms per report, each way

// The real clock, counting the pauses that the protocol asks for.
class CCountingClock final : public IClock {
 public:
  Millis Now() override { return m_Real.Now(); }
  void SleepFor(Millis ms) override {
    m_Paused += ms;
    m_Real.SleepFor(ms);
  }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Millis deadline) override {
    m_Real.WaitUntil(lock, cv, deadline);
  }
  Millis Paused() const { return m_Paused; }

 private:
  CRealClock m_Real;
  std::atomic<Millis> m_Paused{0};
};

struct InProcessRun {
  int exitCode = -1;
  double wallSeconds = 0;
  Millis pausedMs = 0;
  // How long the controller was off the bus before the run ended: its own
  // time to come back after a switch or the finish, which a run that waits
  // for it cannot take less than.
  Millis awayMs = 0;
  std::vector<SimLogEntry> log;  // the simulated controller's, after the run
  // Filled in for an update: when the first and the last chunk arrived.
  std::size_t chunks = 0;
  double transferSeconds = 0;
  double transferRatio = 0;  // against 2 ms for each chunk after the first
  double updateRatio = 0;    // the whole run against FloorSeconds()

  std::size_t Answered() const {
    return static_cast<std::size_t>(
        std::count_if(log.begin(), log.end(), [](const SimLogEntry& e) { return e.kind == SimLogKind::Answered; }));
  }
  // The least the run can take: the protocol's pauses, a round trip for
  // every request that the controller answered and its time off the bus.
  double FloorSeconds() const {
    return static_cast<double>(pausedMs + kRoundTripMs * Answered() + awayMs) / 1000.0;
  }
};

// The link's floor for a transfer: a round trip for each chunk after the first.
double TransferFloorSeconds(std::size_t chunks) { return static_cast<double>(kRoundTripMs * (chunks - 1)) / 1000.0; }

InProcessRun RunInProcess(std::vector<std::string> args) {
  args.insert(args.begin(), "zarvo-update");
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  CCountingClock clock;
  InProcessRun run;
  cli::CliEnvironment env{.out = out,
                          .err = err,
                          .clock = &clock,
                          .inspectSimulation = [&run](cli::CSimSession& s) { run.log = s.Controller().Log(); }};
  const auto start = std::chrono::steady_clock::now();
  run.exitCode = cli::RunCommandLine(static_cast<int>(argv.size()), argv.data(), env);
  run.wallSeconds = Seconds(std::chrono::steady_clock::now() - start).count();
  run.pausedMs = clock.Paused();
  const Millis endedAt = clock.Now();
  bool away = false;
  Millis leftAt = 0;
  for (const auto& e : run.log) {
    if (e.kind == SimLogKind::Left) {
      away = true;
      leftAt = e.time;
    } else if (e.kind == SimLogKind::Arrived && away) {
      run.awayMs += std::min(e.time, endedAt) - std::min(leftAt, endedAt);
      away = false;
    }
  }
  if (away && leftAt < endedAt) run.awayMs += endedAt - leftAt;
  if (run.exitCode != 0) std::cerr << err.str();
  std::vector<Millis> chunkTimes;
  for (const auto& e : run.log)
    if (e.kind == SimLogKind::Received && e.command == cmd::kWriteImage) chunkTimes.push_back(e.time);
  run.chunks = chunkTimes.size();
  if (run.chunks > 1) {
    run.transferSeconds = static_cast<double>(chunkTimes.back() - chunkTimes.front()) / 1000.0;
    run.transferRatio = run.transferSeconds / TransferFloorSeconds(run.chunks);
  }
  run.updateRatio = run.wallSeconds / run.FloorSeconds();
  return run;
}

struct ChildRun {
  int exitCode = -1;
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system
  double peakMiB = 0;
  double cpuShare = 0;  // of the wall time
};

// Runs the built program with these arguments, its output thrown away.
// The peak resident set comes from GNU time, which starts the program from a
// process of its own: a process that this one spawns directly inherits this
// one's peak in its count, since it runs on this process's memory until it
// replaces itself with the program.
ChildRun RunChild(const std::vector<std::string>& args) {
  const fs::path peakFile = fs::temp_directory_path() / ("zarvo-figures-peak-" + std::to_string(getpid()));
  std::vector<std::string> all{"/usr/bin/time", "-f", "%M", "-o", peakFile.string(), kProgram};
  all.insert(all.end(), args.begin(), args.end());
  const bench::ChildProcess process = bench::RunProcess(std::move(all));
  ChildRun run;
  if (!process.started) return run;
  run.wallSeconds = process.wallSeconds;
  // GNU time passes the program's exit status on.
  run.exitCode = process.exitCode;
  // The CPU time of time and the program together; time itself waits.
  run.cpuSeconds = process.cpuSeconds;
  run.cpuShare = run.cpuSeconds / run.wallSeconds;
  // Its last line; a line saying the exit status comes first when that is not 0.
  std::ifstream peakText(peakFile);
  std::string line, last;
  while (std::getline(peakText, line))
    if (!line.empty()) last = line;
  const double peakKiB = last.empty() ? 0 : std::stod(last);
  fs::remove(peakFile);
  run.peakMiB = peakKiB / 1024.0;
  return run;
}

// A trace of at least `events` events: an update of one KindC controller
// whose flash holds an image that large, recorded on the virtual clock (so
// it takes no waiting), with the image it was recorded from. Null when the
// recorded run failed.
std::optional<std::uint64_t> RecordLongTrace(const fs::path& trace, const fs::path& image, std::uint64_t events) {
  // Two events a chunk: its write and its answer.
  const auto payloadSize = static_cast<std::uint32_t>((events / 2 + 1) * 46);
  bench::WriteLoaderImage(image, payloadSize);
  SimControllerConfig config = SimControllerConfig::ForKind(DeviceKind::C);
  config.flashSize = 0x14000 + ((payloadSize + 0xFFFFu) & ~0xFFFFu);
  config.timing.eraseMsPerKiB = 0;
  CVirtualClock clock;
  CSimBus bus(clock);
  bus.AddController(config);
  std::ostringstream out, err;
  cli::CliEnvironment env{.out = out, .err = err, .clock = &clock, .backend = &bus};
  const std::string traceArg = trace.string(), imageArg = image.string();
  const char* argv[] = {"zarvo-update", "--record", traceArg.c_str(), "update", imageArg.c_str()};
  if (cli::RunCommandLine(5, argv, env) != 0) {
    std::cerr << "recording the long trace failed:\n" << err.str();
    return std::nullopt;
  }
  std::ifstream text(trace);
  std::uint64_t lines = 0;
  for (std::string line; std::getline(text, line);) ++lines;
  return lines - 2;  // without the head and the result
}

int Main(int argc, char** argv) {
  fs::path workdir = fs::temp_directory_path() / "zarvo-figures";
  bool updateOnly = false;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--update-only") {
      updateOnly = true;
    } else if (arg == "--workdir" && i + 1 < argc) {
      workdir = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::cerr << "usage: zarvo_figures [--update-only] [--rounds N] [--workdir DIR]\n";
      return 64;
    }
  }
  fs::create_directories(workdir);
  const fs::path loader = workdir / "loader-64k.dat";
  const fs::path large = workdir / "large-256m.dat";
  bench::WriteLoaderImage(loader, 64 * 1024);
  if (!updateOnly) bench::WriteLoaderImage(large, 256u * 1024 * 1024);
  const std::string sim = "--simulate=KindC";
  const std::string latency = "--sim-latency=1";

  std::cout << "figure                                             value        target    verdict basis\n";
  bench::CFigureTable table;

  // The update, in this process: chunk times from the controller's log. Real
  // time, so each figure is the median of three runs.
  const auto runUpdate = [&] { return RunInProcess({sim, latency, "update", loader.string()}); };
  const auto updates = Repeat(rounds, runUpdate);
  const InProcessRun transfer = Median(updates, &InProcessRun::transferRatio);
  const InProcessRun update = Median(updates, &InProcessRun::updateRatio);
  if (transfer.exitCode != 0 || update.exitCode != 0 || transfer.chunks < 2) {
    std::cerr << "the update failed (exit " << transfer.exitCode << ", " << update.exitCode << ")\n";
    return 2;
  }
  table.Add("64 KiB transfer, first to last chunk / floor", transfer.transferRatio, "x",
            Fixed(transfer.transferSeconds, 3) + " s over " + Fixed(TransferFloorSeconds(transfer.chunks), 3) +
                " s: 2 ms for each of " + std::to_string(transfer.chunks - 1) + " chunks after the first",
            1.02, true);
  table.Add("64 KiB whole update / floor", update.updateRatio, "x",
            Fixed(update.wallSeconds, 3) + " s over " + Fixed(update.FloorSeconds(), 3) + " s: " +
                std::to_string(update.pausedMs) + " ms of pauses + 2 ms x " + std::to_string(update.Answered()) +
                " exchanges + " + std::to_string(update.awayMs) + " ms off the bus",
            1.03, true);
  if (updateOnly) {
    fs::remove(loader);
    std::cout << "medians of " << rounds << " runs; "
              << (table.AllMet() ? "both figures meet their targets\n" : "some figures MISS their targets\n");
    return table.AllMet() ? 0 : 1;
  }

  // The same update recorded to a trace (--record), against the plain one:
  // rounds taken in turn so that both see the machine alike, the whole run's
  // wall time (saving the trace included) compared by medians.
  const fs::path trace = workdir / "update-trace.jsonl";
  constexpr int kRecordRounds = 5;
  std::vector<InProcessRun> plainRuns, recordedRuns;
  for (int i = 0; i < kRecordRounds; ++i) {
    plainRuns.push_back(runUpdate());
    recordedRuns.push_back(RunInProcess({sim, latency, "--record", trace.string(), "update", loader.string()}));
  }
  const InProcessRun plain = Median(plainRuns, &InProcessRun::wallSeconds);
  const InProcessRun recorded = Median(recordedRuns, &InProcessRun::wallSeconds);
  if (plain.exitCode != 0 || recorded.exitCode != 0) {
    std::cerr << "the update failed (exit " << plain.exitCode << ", " << recorded.exitCode << " with --record)\n";
    return 2;
  }
  const auto traceBytes = fs::file_size(trace);
  fs::remove(trace);
  table.Add("64 KiB update with --record / without", recorded.wallSeconds / plain.wallSeconds, "x",
            Fixed(recorded.wallSeconds, 3) + " s over " + Fixed(plain.wallSeconds, 3) + " s, medians of " +
                std::to_string(kRecordRounds) + " rounds each; trace of " + std::to_string(traceBytes / 1024) +
                " KiB",
            1.01, true);

  // The same update as a process of its own: its CPU time against its wall time.
  const ChildRun child =
      Median(Repeat(3, [&] { return RunChild({sim, latency, "update", loader.string()}); }), &ChildRun::cpuShare);
  table.Add("CPU time of the update process / wall time", 100.0 * child.cpuShare, "%",
            Fixed(child.cpuSeconds * 1000.0, 1) + " ms user+system in " + Fixed(child.wallSeconds, 3) +
                " s (exit " + std::to_string(child.exitCode) + ")",
            2.0, true);

  // A 256 MiB image: inspect it (warm cache, median of three), then refuse it.
  const double largeBytes = static_cast<double>(fs::file_size(large));
  RunChild({"inspect", large.string()});
  const ChildRun inspect =
      Median(Repeat(3, [&] { return RunChild({"inspect", large.string()}); }), &ChildRun::wallSeconds);
  table.Add("inspect of a 256 MiB image: throughput", largeBytes / inspect.wallSeconds / 1e9, "GB/s",
            "whole process, " + Fixed(inspect.wallSeconds * 1000.0, 1) + " ms, one thread (exit " +
                std::to_string(inspect.exitCode) + ")",
            1.0, false);
  table.Add("inspect of a 256 MiB image: peak memory", inspect.peakMiB, "MiB", "peak resident set of the process", 16,
            true);
  // One byte short of what its header says: the update refuses it before it
  // writes anything, after showing its CRC.
  fs::resize_file(large, fs::file_size(large) - 1);
  const ChildRun refused = RunChild({sim, latency, "update", large.string()});
  table.Add("refused update of a 256 MiB file: peak memory", refused.peakMiB, "MiB",
            "peak resident set of the process (exit " + std::to_string(refused.exitCode) + ", 65 = refused)", 16,
            true);
  fs::remove(large);

  // Start-up: the child's whole life beyond what its controller's exchanges take.
  const InProcessRun listed = RunInProcess({sim, latency, "list"});
  const ChildRun list = Median(Repeat(5, [&] { return RunChild({sim, latency, "list"}); }), &ChildRun::wallSeconds);
  table.Add("list: start to exit beyond the exchanges", (list.wallSeconds - listed.FloorSeconds()) * 1000.0, "ms",
            Fixed(list.wallSeconds * 1000.0, 1) + " ms in all (median of 5) less " +
                Fixed(listed.FloorSeconds() * 1000.0, 0) + " ms: " + std::to_string(listed.pausedMs) +
                " ms of pauses + 2 ms x " + std::to_string(listed.Answered()) + " exchanges",
            50, true);

  // The replay of a long trace, by the built program: its memory must not
  // grow with the trace.
  const fs::path longTrace = workdir / "long-trace.jsonl";
  const fs::path longImage = workdir / "long-trace-image.dat";
  const auto events = RecordLongTrace(longTrace, longImage, 1000000);
  ChildRun replay;
  if (events) replay = RunChild({"replay", longTrace.string(), longImage.string()});
  // A replay that did not match all of it measured something else.
  table.Add("replay of a trace of 10^6 events: matched", replay.exitCode == 0 ? 1 : 0, "",
            events ? "1: every event matched (exit " + std::to_string(replay.exitCode) + ")"
                   : std::string("the update to record failed"),
            1, false);
  table.Add("replay of a trace of 10^6 events: peak memory", replay.peakMiB, "MiB",
            "peak resident set of the process; " + std::to_string(events.value_or(0)) + " events, " +
                std::to_string(events ? fs::file_size(longTrace) >> 20 : 0) + " MiB of trace, " +
                Fixed(replay.wallSeconds, 1) + " s",
            64, true);
  fs::remove(longTrace);
  fs::remove(longImage);

  fs::remove(loader);
  std::cout << (table.AllMet() ? "all figures meet their targets\n" : "some figures MISS their targets\n");
  return table.AllMet() ? 0 : 1;
}

}  // namespace
}  // namespace zarvo

int main(int argc, char** argv) { return zarvo::Main(argc, argv); }
