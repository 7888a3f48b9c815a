#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "image/FirmwareHeader.h"
#include "image/ImageChecks.h"
#include "image/ImageFile.h"
#include "image/ImagePack.h"
#include "image/VersionText.h"
#include "wire/Crc.h"

namespace zarvo {
namespace {

TEST(FirmwareHeader, DecodesEveryFieldLittleEndian) {
  const std::uint8_t bytes[kHeaderSize] = {0x66, 0x00, 0x1A, 0x00, 0x00, 0x40, 0x01, 0x08, 0x2E, 0x01,
                                           0x00, 0x00, 0x02, 0x41, 0x00, 0x00, 9,    9,    9,    9};
  const qv_firmware_header h = DecodeHeader(bytes);
  EXPECT_EQ(h.version, 102);
  EXPECT_EQ(h.beta, 0x1A);
  EXPECT_EQ(h.eraseAddress, 0x08014000u);
  EXPECT_EQ(h.fileContent, 302u);
  EXPECT_EQ(h.pid, 0x4102u);
  EXPECT_EQ(h.reserved[0], 9);
  const auto encoded = EncodeHeader(h);
  EXPECT_TRUE(std::equal(encoded.begin(), encoded.end(), std::begin(bytes)));
}

struct VersionCase {
  std::uint16_t version;
  std::uint16_t beta;
  std::uint32_t pid;
  const char* text;
};

TEST(VersionText, ImageVersionTexts) {
  const VersionCase cases[] = {
      {5, 0, 0x4102, "v0.05"},         {65535, 0, 0x4102, "v655.35"},     {100, 0, 0x4102, "v1.00"},
      {102, 3, 0x4102, "v1.02 beta3"}, {102, 0x1A, 0x4102, "v1.02 beta1a"}, {258, 0x12, 0x4104, "v2.58 beta12"},
      {102, 3, 0x4107, "102"},         {0, 0, 0x4107, "0"},
  };
  for (const auto& c : cases) {
    qv_firmware_header h;
    h.version = c.version;
    h.beta = c.beta;
    h.pid = c.pid;
    EXPECT_EQ(FormatImageVersion(h), c.text) << c.version << "/" << c.beta;
  }
}

TEST(VersionText, EveryHundredthIsExactInSinglePrecision) {
  for (std::uint32_t v = 0; v <= 0xFFFF; ++v) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "v%u.%02u", v / 100, v % 100);
    ASSERT_EQ(FormatHundredthsVersion(v, 0), expected);
  }
}

TEST(VersionText, CrcIsUpperHexWithoutLeadingZeros) {
  EXPECT_EQ(FormatCrc32(0x0000ABCD), "ABCD");
  EXPECT_EQ(FormatCrc32(0xCBF43926), "CBF43926");
  EXPECT_EQ(FormatCrc32(0), "0");
}

// Each test case runs in a process of its own, several at once: the names
// carry the process.
std::filesystem::path UniqueTempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("zarvo-image-" + std::to_string(::getpid()) + "-" + name);
}

class CTempFile {
 public:
  explicit CTempFile(const std::vector<std::uint8_t>& bytes)
      : m_Path(UniqueTempPath(std::to_string(++s_Count) + ".dat")) {
    std::ofstream(m_Path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
  }
  ~CTempFile() { std::filesystem::remove(m_Path); }
  std::string Path() const { return m_Path.string(); }

 private:
  static inline int s_Count = 0;
  std::filesystem::path m_Path;
};

TEST(ImageFile, StreamedCrcCoversTheWholeFileAndLeavesPositionAtEnd) {
  std::vector<std::uint8_t> bytes(200 * 1024 + 7);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  CTempFile file(bytes);
  CImageFile image;
  ASSERT_TRUE(image.Open(file.Path()));
  EXPECT_EQ(image.Crc32OfWholeFile(), ComputeCrc32(bytes));
  EXPECT_EQ(image.Position(), bytes.size());
  EXPECT_EQ(image.Size(), bytes.size());
  std::uint8_t chunk[4];
  EXPECT_EQ(image.ReadAt(bytes.size() - 2, chunk), 2u);
  EXPECT_EQ(chunk[1], bytes.back());
}

// Pack takes where the erase starts and whether it fits from the layers that
// know the loaders; what the rules refuse is written only when forced.
TEST(ImagePack, TheRulesDecideTheEraseAndForceOverridesTheirRefusal) {
  const std::vector<std::uint8_t> payloadBytes(70 * 1024 + 3, 0x5A);  // more than one copied block
  CTempFile payload(payloadBytes);
  struct Case {
    const char* name;
    std::optional<std::uint32_t> eraseAddress;
    bool force;
    PackFailure failure;
    std::uint32_t written;  // the erase address in the image's header
  };
  const Case cases[] = {
      {"default", std::nullopt, false, PackFailure::None, 0x08014000},
      {"refused", 0x08000000, false, PackFailure::EraseMissesPayload, 0},
      {"forced", 0x08000000, true, PackFailure::None, 0x08000000},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const std::string out = UniqueTempPath(std::string(row.name) + "-packed.dat").string();
    const PackResult result = PackImage({.payloadPath = payload.Path(), .outputPath = out, .pid = 0x4102,
                                         .version = 205, .eraseAddress = row.eraseAddress, .force = row.force});
    EXPECT_EQ(result.failure, row.failure) << result.reason;
    if (!result.Ok()) {
      EXPECT_NE(result.reason.find("not at 0x08014000 where the payload is written"), std::string::npos)
          << result.reason;
      EXPECT_FALSE(std::filesystem::exists(out)) << "nothing is written that an update would refuse";
      continue;
    }
    std::vector<std::uint8_t> image;
    {
      // Closed before the file is removed: Windows keeps an open file.
      std::ifstream in(out, std::ios::binary);
      image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(image.size(), kHeaderSize + payloadBytes.size());
    const qv_firmware_header header = DecodeHeader(std::span<const std::uint8_t, kHeaderSize>(image.data(), kHeaderSize));
    EXPECT_EQ(header.eraseAddress, row.written);
    EXPECT_EQ(header.fileContent, payloadBytes.size());
    EXPECT_EQ(header.pid, 0x4102u);
    EXPECT_TRUE(std::equal(payloadBytes.begin(), payloadBytes.end(), image.begin() + kHeaderSize));
    std::filesystem::remove(out);
  }
}

// The window's "Open" and the command line see the same refusals: at once,
// with the reason, and with no image left open from before.
TEST(ImageFile, RefusesWhatIsNotARegularFileAndSaysWhy) {
  CTempFile good(std::vector<std::uint8_t>(100, 7));
  const std::filesystem::path folder = UniqueTempPath("folder.dat");
  std::filesystem::create_directories(folder);
  struct Row {
    std::string path;
    std::string error;
  };
  std::vector<Row> rows = {{folder.string(), folder.string() + " is not a regular file"}};
#ifndef _WIN32
  const std::string fifo = UniqueTempPath("fifo.dat").string();
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  rows.push_back({fifo, fifo + " is not a regular file"});
  rows.push_back({"/dev/null", "/dev/null is not a regular file"});
  rows.push_back({good.Path() + "/below", "cannot read " + good.Path() + "/below: Not a directory"});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    CImageFile image;
    ASSERT_TRUE(image.Open(good.Path()));
    std::string error;
    EXPECT_FALSE(image.Open(row.path, &error));
    EXPECT_FALSE(image.IsOpen());
    EXPECT_EQ(error, row.error);
    EXPECT_EQ(image.OpenError(), row.error);
    EXPECT_TRUE(image.Open(good.Path(), &error));
    EXPECT_EQ(image.OpenError(), "");
  }
  std::filesystem::remove(folder);
#ifndef _WIN32
  std::filesystem::remove(fifo);
#endif
}

TEST(ImageFile, KnowsItsOwnFileUnderOtherNames) {
  CTempFile file(std::vector<std::uint8_t>(10, 1));
  CTempFile twin(std::vector<std::uint8_t>(10, 1));
  const std::filesystem::path path(file.Path());
  const std::filesystem::path link = path.string() + ".link";
  std::filesystem::create_hard_link(path, link);
  CImageFile image;
  ASSERT_TRUE(image.Open(file.Path()));
  EXPECT_TRUE(image.IsSameFile(file.Path()));
  EXPECT_TRUE(image.IsSameFile((path.parent_path() / "." / path.filename()).string()));
  EXPECT_TRUE(image.IsSameFile(link.string()));
  EXPECT_FALSE(image.IsSameFile(twin.Path()));  // the same bytes, another file
  EXPECT_FALSE(image.IsSameFile(file.Path() + ".missing"));
  image.Close();
  std::filesystem::remove(link);
}

#ifdef _WIN32
// The update reads the image while it writes the controller: nobody may
// rewrite it meanwhile, though others may read it.
TEST(ImageFile, NobodyWritesTheImageWhileItIsOpen) {
  CTempFile file(std::vector<std::uint8_t>(10, 1));
  CImageFile image;
  ASSERT_TRUE(image.Open(file.Path()));
  EXPECT_FALSE(std::ofstream(file.Path(), std::ios::binary | std::ios::app).is_open());
  EXPECT_TRUE(std::ifstream(file.Path(), std::ios::binary).is_open());
  image.Close();
  EXPECT_TRUE(std::ofstream(file.Path(), std::ios::binary | std::ios::app).is_open());
}
#endif

TEST(ImageChecks, RefusesWhatTheUpdateCannotWriteAndCountsBytesAfterTheImage) {
  qv_firmware_header h;
  h.fileContent = 100;
  EXPECT_TRUE(CheckImage(h, 128).empty());
  const auto kindsOf = [&h](std::uint64_t size) {
    std::vector<ImageProblemKind> kinds;
    for (const auto& problem : CheckImage(h, size)) kinds.push_back(problem.kind);
    return kinds;
  };
  using K = ImageProblemKind;
  EXPECT_EQ(kindsOf(127), std::vector{K::SizeMismatch});  // shorter than header + payload
  // Bytes beyond the payload (a signature, padding) are never sent: fit.
  EXPECT_TRUE(kindsOf(129).empty());
  EXPECT_TRUE(kindsOf(128 + 4096).empty());
  EXPECT_EQ(BytesAfterImage(h, 127), 0u);
  EXPECT_EQ(BytesAfterImage(h, 128), 0u);
  EXPECT_EQ(BytesAfterImage(h, 128 + 4096), 4096u);
  EXPECT_EQ(BytesAfterImageText(4096), "4096 bytes after the image are not written");
  EXPECT_EQ(BytesAfterImageText(1), "1 byte after the image is not written");
  EXPECT_EQ(kindsOf(27), std::vector{K::ShortFile});      // not even a header
  h.fileContent = 0;
  EXPECT_EQ(kindsOf(28), std::vector{K::EmptyPayload});
}

}  // namespace
}  // namespace zarvo
