// Benchmarks: how long an update takes on the simulated link against the
// link's floor, what it costs the host in CPU, and how fast an image's CRC-32
// streams. Run with ./build/bench/zarvo_bench (configure with -DZARVO_BUILD_BENCH=ON).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/UpdateDlg.h"
#include "bench/BenchImage.h"
#include "image/ImageFile.h"
#include "sim/SimBus.h"

namespace zarvo {
namespace {

class CSilentWindow final : public IWindowOps, public IFileChooser {
 public:
  void SetProgress(int) override {}
  void EnableButton(Button, bool) override {}
  void ShowSuccessLabel(bool) override {}
  void SetEditText(Edit, const std::string&) override {}
  void SetTitle(const std::string&) override {}
  void MessageBox(const std::string&, const std::string&) override {}
  std::string ChooseFile(const std::string&, const std::string&) override { return {}; }
};

std::string WriteImage(std::uint32_t payloadSize) {
  const auto path = (std::filesystem::temp_directory_path() / "zarvo-bench.dat").string();
  bench::WriteLoaderImage(path, payloadSize);
  return path;
}

// A whole chunked update of a KindC controller, 1 ms per report each way.
// "virtual_ms" is the update's duration on the device's clock, "floor_ms" the
// least the link allows: a round trip per chunk plus the protocol's pauses.
void BM_ChunkedUpdate(benchmark::State& state) {
  const auto payloadSize = static_cast<std::uint32_t>(state.range(0));
  const std::string path = WriteImage(payloadSize);
  Millis virtualMs = 0;
  for (auto _ : state) {
    CVirtualClock clock;
    CSimBus bus(clock);
    bus.AddController(SimControllerConfig::ForKind(DeviceKind::C));
    CSilentWindow window;
    CUpdateDlg dlg(bus, clock, window, window);
    dlg.OnInitDialog();
    dlg.OpenImage(path);
    const Millis start = clock.Now();
    dlg.OnUpdate();
    dlg.WaitForWorker();
    virtualMs = clock.Now() - start;
  }
  const Millis chunks = (payloadSize + 45) / 46;
  state.counters["virtual_ms"] = static_cast<double>(virtualMs);
  state.counters["floor_ms"] = static_cast<double>(2 * chunks + 1000 + 2000);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * payloadSize);
  std::filesystem::remove(path);
}
BENCHMARK(BM_ChunkedUpdate)->Arg(8 * 1024)->Arg(256 * 1024)->Unit(benchmark::kMillisecond);

void BM_ImageCrc32(benchmark::State& state) {
  const std::string path = WriteImage(static_cast<std::uint32_t>(state.range(0)));
  CImageFile file;
  file.Open(path);
  for (auto _ : state) benchmark::DoNotOptimize(file.Crc32OfWholeFile());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ImageCrc32)->Arg(16 * 1024 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvo

BENCHMARK_MAIN();
