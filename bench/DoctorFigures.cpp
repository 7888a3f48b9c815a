// The doctor's figure: it answers within 1 s with eight controllers attached.
// Eight controllers sit on umockdev's fake hidraw nodes (each on a port of its
// own, the family's rule in a rules folder of the run's own), and the doctor
// reads them through its real Linux facts: hidapi's enumeration, access(2)
// on each node, the lock files and /proc/locks, and the walk of every
// process's descriptors in this machine's /proc, as busy as it is. Measured
// twice: CheckSystem in this process, and the built `zarvo-update doctor` as
// a process of its own (start included), which inherits the preload.
//
// Runs under umockdev's preload, as scripts/bench.sh starts it:
//   sh tests/hidapi/umockdev-run.sh build/bench/zarvo_doctor_figures
// (exit 1 when a figure misses its target)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "bench/ChildProcess.h"
#include "bench/FigureTable.h"
#include "family/ControllerTable.h"
#include "family/UdevRule.h"
#include "hid/Doctor.h"
#include "hid/hidapi/HidapiBackend.h"
#include "hid/hidapi/LinuxDoctorFacts.h"
#include "support/UmockdevHidraw.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using bench::Median;
using bench::Repeat;

constexpr int kControllers = 8;
constexpr int kRuns = 7;
constexpr std::size_t kBusyDescriptors = 30000;

struct Run {
  double seconds = 0;
  int exitCode = -1;
};

// What the walk of /proc has to look at: the processes and the descriptors
// of those this user may look into.
std::pair<long, long> ProcessesAndDescriptors() {
  long processes = 0, descriptors = 0;
  std::error_code error;
  for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
    const std::string name = process->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    ++processes;
    std::error_code denied;
    for (fs::directory_iterator fd(process->path() / "fd", denied); !denied && fd != end; fd.increment(denied))
      ++descriptors;
  }
  return {processes, descriptors};
}

int Main() {
  test::CUmockdevHidraw bed;
  if (!bed.Active()) {
    std::cerr << "run this under umockdev's preload: sh tests/hidapi/umockdev-run.sh " << "zarvo_doctor_figures\n";
    return 2;
  }
  const char* scratch = getenv("ZARVO_LOCK_DIR");
  const fs::path rules = fs::path(scratch ? scratch : fs::temp_directory_path().string()) / "doctor-rules";
  fs::create_directories(rules);
  std::error_code error;
  fs::copy_file(ZARVO_UDEV_RULE_FILE, rules / kUdevRuleName, fs::copy_options::overwrite_existing, error);
  setenv("ZARVO_UDEV_RULES_DIRS", rules.c_str(), 1);
  // Six of the identity that switches into its loader, two loaders: the
  // doctor also checks each one's loader identities.
  const ControllerRow& e = ControllerOf(DeviceKind::E);
  const ControllerRow& g = ControllerOf(DeviceKind::G);
  for (int i = 0; i < kControllers; ++i) {
    const ControllerRow& row = i % 4 == 3 ? g : e;
    bed.Plug({.vendorId = row.vendorId, .productId = row.productId, .serial = std::to_string(1000 + i),
              .port = i + 1});
  }

  CVirtualClock clock;
  CHidapiBackend backend(clock);
  CLinuxDoctorFacts facts(backend);
  std::cout << "figure                                             value        target    verdict basis\n";
  bench::CFigureTable table;
  bool sawAll = true;
  const auto measure = [&](const std::string& load) {
    std::size_t seen = 0;
    const Run inProcess = Median(Repeat(kRuns,
                                        [&] {
                                          const auto start = std::chrono::steady_clock::now();
                                          const DoctorReport report = CheckSystem(facts);
                                          const double seconds = std::chrono::duration<double>(
                                                                     std::chrono::steady_clock::now() - start)
                                                                     .count();
                                          seen = 0;
                                          for (const DoctorFinding& finding : report.findings)
                                            seen += finding.check == "access";
                                          return Run{seconds, report.Blocks() ? 69 : 0};
                                        }),
                                 &Run::seconds);
    const Run command = Median(Repeat(kRuns,
                                      [&] {
                                        const bench::ChildProcess child =
                                            bench::RunProcess({ZARVO_UPDATE_PROGRAM, "doctor"});
                                        return Run{child.wallSeconds, child.exitCode};
                                      }),
                               &Run::seconds);
    const auto [processes, descriptors] = ProcessesAndDescriptors();
    const std::string basis = std::to_string(seen) + " controllers seen; " + std::to_string(processes) +
                              " processes, " + std::to_string(descriptors) + " descriptors in /proc; median of " +
                              std::to_string(kRuns);
    table.Add("doctor, 8 controllers, " + load, inProcess.seconds, "s", basis, 1.0);
    table.Add("zarvo-update doctor, 8 controllers, " + load, command.seconds, "s",
              "the built program, start included, exit " + std::to_string(command.exitCode), 1.0);
    sawAll = sawAll && seen == kControllers && inProcess.exitCode == 0 && command.exitCode == 0;
  };
  measure("this /proc");
  // A desktop with a browser and an editor open holds tens of thousands of
  // descriptors, and the doctor looks at each one for every controller.
  std::vector<int> held;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  // Room left for what the doctor itself opens.
  const std::size_t room = limit.rlim_cur > 256 ? static_cast<std::size_t>(limit.rlim_cur) - 256 : 0;
  while (held.size() < std::min(kBusyDescriptors, room)) {
    // Not a node under /dev, which umockdev's preload would count.
    const int fd = open(rules.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) break;
    held.push_back(fd);
  }
  measure("+" + std::to_string(held.size()) + " fds");
  for (int fd : held) close(fd);
  if (!sawAll) std::cerr << "the doctor did not see the eight controllers free, or the command failed\n";
  unsetenv("ZARVO_UDEV_RULES_DIRS");
  return table.AllMet() && sawAll ? 0 : 1;
}

}  // namespace
}  // namespace zarvo

int main() { return zarvo::Main(); }
