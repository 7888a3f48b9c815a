// Runs a fuzz target without libFuzzer: once on the empty input, then once on
// every file in the folders named on the command line, in name order (names
// that start with a dot are passed over). The test build links each target
// with this, so its seeds and the inputs that once crashed it are replayed by
// every test run, also under the sanitizers. A named folder that is missing,
// or no input at all, fails the run: the paths are wrong then.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path folder(argv[i]);
    if (!fs::is_directory(folder)) {
      std::fprintf(stderr, "no folder %s\n", argv[i]);
      return 1;
    }
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file() && entry.path().filename().string().front() != '.') files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 1;
  }

  const std::uint8_t none = 0;  // libFuzzer never hands in a null pointer either
  LLVMFuzzerTestOneInput(&none, 0);
  for (const fs::path& file : files) {
    // Named before it runs: a crash shows which input caused it.
    std::printf("%s\n", file.string().c_str());
    std::fflush(stdout);
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
  }
  std::printf("%zu inputs replayed\n", files.size());
  return 0;
}
