// The station's figures: a controller plugged in every 2 s for 10 minutes
// (300 of them, over 8 ports taken in turn, each pulled out just before the
// next goes into its port), run in-process on the simulated bus and the
// virtual clock. Its memory and descriptors after the first 50 and after the
// last must be the same give or take a little: a station that runs for days
// must not grow with the controllers it has handled.
#include <dirent.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "bench/BenchImage.h"
#include "bench/FigureTable.h"
#include "cli/Commands.h"
#include "sim/SimBus.h"

namespace zarvo {
namespace {

constexpr int kArrivals = 300;
constexpr Millis kEveryMs = 2000;
constexpr std::size_t kPorts = 8;
constexpr int kSampleAfter = 50;

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

long OpenDescriptors() {
  long count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count - 2;  // . and ..
}

long Threads() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}

struct Sample {
  long residentKb = 0, descriptors = 0, threads = 0;
};

// The station's standard output: counts its results and ok ones, and takes
// a sample after the 50th and after each one past it (the last stays).
class CCountingOutput final : public std::streambuf {
 public:
  explicit CCountingOutput(CSimBus& bus) : m_Bus(bus) {}
  int results = 0, ok = 0;
  Sample early, late;

 protected:
  int overflow(int c) override {
    if (c == '\n') {
      if (m_Line.find("\"event\":\"result\"") != std::string::npos) {
        ++results;
        ok += m_Line.find("\"code\":\"ok\"") != std::string::npos;
        // The simulated controllers log every report they take, as tests
        // read it; that is the simulator's memory, not the station's.
        for (std::size_t port = 0; port < kPorts; ++port)
          m_Bus.WithController(port, [](CSimController& controller) { controller.ClearLog(); });
        const Sample now{ResidentKb(), OpenDescriptors(), Threads()};
        if (results == kSampleAfter) early = now;
        if (results >= kSampleAfter) late = now;
      }
      m_Line.clear();
    } else if (c != EOF) {
      m_Line += static_cast<char>(c);
    }
    return c;
  }

 private:
  CSimBus& m_Bus;
  std::string m_Line;
};

int Main() {
  CVirtualClock clock;
  CSimBus bus(clock);
  for (std::size_t port = 0; port < kPorts; ++port) {
    bus.AddControllerAfter(SimControllerConfig::ForKind(DeviceKind::E), static_cast<Millis>(port) * kEveryMs);
  }
  // Arrival k goes into port k % 8, whose controller is pulled out just before.
  for (int k = static_cast<int>(kPorts); k < kArrivals; ++k) {
    const std::size_t port = static_cast<std::size_t>(k) % kPorts;
    const Millis at = static_cast<Millis>(k) * kEveryMs;
    bus.ScheduleUnplug(port, at - 100);
    bus.SchedulePlugIn(port, at);
  }
  const std::filesystem::path image = std::filesystem::temp_directory_path() / "zarvo-station-figures.dat";
  bench::WriteLoaderImage(image, 8192, 0x4104);
  const std::string imagePath = image.string();
  CCountingOutput counting(bus);
  std::ostream out(&counting);
  std::ostringstream err;
  cli::CliEnvironment env{.out = out, .err = err, .clock = &clock, .backend = &bus};
  const std::string count = std::to_string(kArrivals);
  const char* argv[] = {"zarvo-update", "--json", "watch", imagePath.c_str(), "--count", count.c_str()};
  const auto start = std::chrono::steady_clock::now();
  const int exitCode = cli::RunCommandLine(static_cast<int>(std::size(argv)), argv, env);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  bench::CFigureTable table;
  table.Add("station: controllers handled", counting.results, "", "one every 2 s for 10 min", kArrivals, false);
  table.Add("station: of them confirmed", counting.ok, "", "every one", kArrivals, false);
  table.Add("station: resident memory after 50", static_cast<double>(counting.early.residentKb) / 1024, "MiB", "", {});
  table.Add("station: growth from 50 to 300", static_cast<double>(counting.late.residentKb - counting.early.residentKb) / 1024,
            "MiB", "flat: at most 1 MiB", 1.0);
  table.Add("station: descriptors gained from 50 to 300",
            static_cast<double>(counting.late.descriptors - counting.early.descriptors), "", "flat", 0.0);
  table.Add("station: threads gained from 50 to 300", static_cast<double>(counting.late.threads - counting.early.threads),
            "", "flat", 0.0);
  table.Add("station: real time for 10 min of the virtual clock", seconds, "s", "", {});
  std::filesystem::remove(image);
  if (exitCode != 0) std::cout << "exit status " << exitCode << "\n" << err.str();
  return table.AllMet() && exitCode == 0 ? 0 : 1;
}

}  // namespace
}  // namespace zarvo

int main() { return zarvo::Main(); }
