#include "base/RegularFileRead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

namespace zarvo {
namespace {

using Outcome = RegularFileRead::Outcome;

std::string UniquePath(const std::string& name) {
  const std::u8string path =
      (std::filesystem::temp_directory_path() / ("zarvo-read-" + std::to_string(::getpid()) + "-" + name)).u8string();
  return std::string(path.begin(), path.end());
}

struct SizeCase {
  std::size_t size;
  Outcome outcome;
};

// Named by what it holds: gtest would otherwise print the struct's bytes,
// padding included, and the case's name would change from build to build.
void PrintTo(const SizeCase& row, std::ostream* out) {
  *out << row.size << " bytes, " << (row.outcome == Outcome::Read ? "read" : "too large");
}

class RegularFileReadSizes : public testing::TestWithParam<SizeCase> {};

// The buffer is sized from the file, not from the limit: every size up to
// the limit comes back whole, and one byte more is refused.
TEST_P(RegularFileReadSizes, ReadsUpToTheLimitAndNoFurther) {
  constexpr std::size_t kLimit = 4096;
  const std::string path = UniquePath("sized");
  const std::string text(GetParam().size, 'x');
  std::ofstream(std::filesystem::u8path(path), std::ios::binary) << text;
  const RegularFileRead read = ReadRegularFile(path, kLimit, LinkRule::Refuse);
  std::filesystem::remove(std::filesystem::u8path(path));
  EXPECT_EQ(read.outcome, GetParam().outcome);
  EXPECT_EQ(read.size, GetParam().size);
  EXPECT_EQ(read.text, GetParam().outcome == Outcome::Read ? text : "");
}

INSTANTIATE_TEST_SUITE_P(AroundTheLimit, RegularFileReadSizes,
                         testing::Values(SizeCase{0, Outcome::Read}, SizeCase{1, Outcome::Read},
                                         SizeCase{4096, Outcome::Read}, SizeCase{4097, Outcome::TooLarge}));

#ifndef _WIN32
// A file that holds more than its size said at the look (as a file that grew
// since does; a /proc file always says 0) is read on up to the limit.
TEST(RegularFileRead, ReadsOnPastTheSizeItHadUpToTheLimit) {
  const RegularFileRead whole = ReadRegularFile("/proc/self/status", 1 << 20, LinkRule::Follow);
  ASSERT_EQ(whole.outcome, Outcome::Read) << whole.reason;
  EXPECT_NE(whole.text.find("Name:"), std::string::npos);
  EXPECT_GT(whole.size, 64u);
  const RegularFileRead capped = ReadRegularFile("/proc/self/status", 64, LinkRule::Follow);
  EXPECT_EQ(capped.outcome, Outcome::TooLarge);
  EXPECT_TRUE(capped.text.empty());
}
#endif

}  // namespace
}  // namespace zarvo
