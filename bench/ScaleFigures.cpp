// The figures of several controllers at once, each printed beside its target:
// eight simulated controllers of mixed identities updated side by side with
// `update --all` at 1 ms per report, against the slowest of them updated
// alone, and `list` of eight against `list` of one. Each run is the built
// program as a process of its own, on the real clock, so that its wall and
// CPU time are what is measured.
//
//   zarvo_scale_figures [--workdir DIR]     (exit 1 when a figure misses its target)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchImage.h"
#include "bench/ChildProcess.h"
#include "bench/FigureTable.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using bench::Fixed;
using bench::Median;
using bench::Repeat;

constexpr const char* kProgram = ZARVO_UPDATE_PROGRAM;  // the built zarvo-update

struct ChildRun {
  int exitCode = -1;
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user + system, of every thread
};

ChildRun RunChild(std::vector<std::string> args) {
  args.insert(args.begin(), kProgram);
  const bench::ChildProcess process = bench::RunProcess(std::move(args));
  return {process.exitCode, process.wallSeconds, process.cpuSeconds};
}

int Main(int argc, char** argv) {
  fs::path workdir = fs::temp_directory_path() / "zarvo-scale-figures";
  if (argc == 3 && std::string(argv[1]) == "--workdir") workdir = argv[2];
  fs::create_directories(workdir);
  // An image for the loader that KindE switches into and that KindG is.
  const fs::path image = workdir / "loader-4104-64k.dat";
  bench::WriteLoaderImage(image, 64 * 1024, 0x4104);
  const std::string latency = "--sim-latency=1";
  const std::vector<std::string> box = {"KindE", "KindG", "KindE", "KindE", "KindG", "KindE", "KindG", "KindE"};
  std::string boxList;
  for (const auto& kind : box) boxList += (boxList.empty() ? "" : ",") + kind;

  std::cout << "figure                                             value        target    verdict basis\n";
  bench::CFigureTable table;

  // Each identity alone, then the eight side by side (medians of three).
  std::map<std::string, ChildRun> alone;
  for (const std::string& kind : {std::string("KindE"), std::string("KindG")})
    alone[kind] = Median(Repeat(3, [&] { return RunChild({"--simulate=" + kind, latency, "update", image.string()}); }),
                         &ChildRun::wallSeconds);
  const ChildRun all = Median(Repeat(3, [&] { return RunChild({"--simulate=" + boxList, latency, "update", image.string(), "--all"}); }),
                              &ChildRun::wallSeconds);
  // A figure divided by a failed run means nothing: no figure then.
  for (const auto& [kind, run] : alone)
    if (run.exitCode != 0) {
      std::cerr << kind << " alone failed (exit " << run.exitCode << ")\n";
      return 2;
    }
  if (all.exitCode != 0) {
    std::cerr << "the update of eight failed (exit " << all.exitCode << ")\n";
    return 2;
  }
  std::string slowestKind = "KindE";
  double cpuOfEachAlone = 0;
  for (const auto& [kind, run] : alone)
    if (run.wallSeconds > alone[slowestKind].wallSeconds) slowestKind = kind;
  for (const auto& kind : box) cpuOfEachAlone += alone[kind].cpuSeconds;
  const ChildRun& slowest = alone[slowestKind];
  table.Add("8 controllers with --all / slowest one alone", all.wallSeconds / slowest.wallSeconds, "x",
            Fixed(all.wallSeconds, 3) + " s for " + boxList + " over " + Fixed(slowest.wallSeconds, 3) + " s for " +
                slowestKind + " alone, 64 KiB, 1 ms per report",
            1.05);
  table.Add("8 controllers: CPU time / 8 runs alone", all.cpuSeconds / cpuOfEachAlone, "x",
            Fixed(all.cpuSeconds * 1000.0, 1) + " ms user+system over " + Fixed(cpuOfEachAlone * 1000.0, 1) +
                " ms, the sum of each one's run alone",
            1.0);

  // list: eight against one (medians of five).
  const ChildRun listOne =
      Median(Repeat(5, [&] { return RunChild({"--simulate=KindE", latency, "list"}); }), &ChildRun::wallSeconds);
  const ChildRun listEight =
      Median(Repeat(5, [&] { return RunChild({"--simulate=" + boxList, latency, "list"}); }), &ChildRun::wallSeconds);
  if (listOne.exitCode != 0 || listEight.exitCode != 0) {
    std::cerr << "list failed (exit " << listOne.exitCode << " for one, " << listEight.exitCode << " for eight)\n";
    return 2;
  }
  table.Add("list of 8 controllers / 8 x list of one", listEight.wallSeconds / (8 * listOne.wallSeconds), "x",
            Fixed(listEight.wallSeconds * 1000.0, 1) + " ms for eight, " + Fixed(listOne.wallSeconds * 1000.0, 1) +
                " ms for one (whole process)",
            1.0);

  fs::remove(image);
  std::cout << (table.AllMet() ? "all figures meet their targets\n" : "some figures MISS their targets\n");
  return table.AllMet() ? 0 : 1;
}

}  // namespace
}  // namespace zarvo

int main(int argc, char** argv) { return zarvo::Main(argc, argv); }
