// Hundreds of updates back to back in one process, through the command line on
// the simulated bus and the virtual clock: every run opens images, channels,
// monitors and a worker thread, and must give all of them back.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator replaces malloc's; it counts what it holds here.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"

namespace zarvo::cli {
namespace {

namespace fs = std::filesystem;

std::size_t CountEntries(const char* folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Bytes the program holds on its heap now.
std::size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

struct Footprint {
  std::size_t descriptors = CountEntries("/proc/self/fd");
  std::size_t threads = CountEntries("/proc/self/task");
  std::size_t heap = HeapInUse();
};

int Update(CVirtualClock& clock, const std::string& kind, const std::string& image) {
  const std::vector<std::string> args{"zarvo-update", "--simulate", kind, "update", std::string(ZARVO_SAMPLES_DIR "/") + image};
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  CliEnvironment env{.out = out, .err = err, .clock = &clock};
  return RunCommandLine(static_cast<int>(argv.size()), argv.data(), env);
}

TEST(Soak, HundredsOfUpdatesLeaveNoDescriptorThreadOrMemoryBehind) {
  // One switch into the loader and back under another identity, one plain
  // loader, one UFW image: the three ways an update runs.
  const std::pair<const char*, const char*> runs[] = {
      {"KindE", "loader-4104.dat"}, {"KindC", "loader-4102.dat"}, {"KindA", "ufw.dat"}};
  CVirtualClock clock;
  const auto round = [&] {
    for (const auto& [kind, image] : runs) ASSERT_EQ(Update(clock, kind, image), kExitOk) << kind;
  };
  // The first rounds fill what stays for the program's life (locale, stream
  // buffers, the allocator's own tables).
  for (int i = 0; i < 5; ++i) round();
  const Footprint before;
  ASSERT_GT(before.heap, 0u) << "the heap in use cannot be counted here";
  constexpr int kRounds = 100;
  for (int i = 0; i < kRounds; ++i) round();
  const Footprint after;

  EXPECT_EQ(after.descriptors, before.descriptors);
  EXPECT_EQ(after.threads, before.threads);
  // 300 updates: a leak of even 30 bytes each would pass 8 KiB.
  EXPECT_LE(after.heap, before.heap + 8 * 1024) << "heap in use grew from " << before.heap << " to " << after.heap;
}

}  // namespace
}  // namespace zarvo::cli
