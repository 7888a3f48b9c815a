// What the page and the manuals take from the controller table: the bundled
// sample named for an identity is one that identity takes.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "family/ControllerTable.h"
#include "update/Preflight.h"

namespace zarvo {
namespace {

TEST(ControllerTable, EveryIdentityTakesTheSampleNamedForIt) {
  for (const ControllerRow& row : kControllerTable) {
    SCOPED_TRACE(std::string(row.name));
    const std::filesystem::path path = std::filesystem::path(ZARVO_SOURCE_DIR) / "samples" / FittingSampleName(row);
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << path;
    std::array<std::uint8_t, kHeaderSize> bytes{};
    file.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    const qv_firmware_header header = DecodeHeader(bytes);
    EXPECT_EQ(header.pid, FittingProductCode(row));

    // A standard loader is checked against the code it reports; an identity
    // in application mode is not asked about its loader's usual code.
    std::optional<std::uint32_t> reported;
    if (row.mode == DeviceMode::Loader) reported = row.reportsCodes.front();
    const auto refusal = PreflightCheck({row.kind, header, std::filesystem::file_size(path), reported});
    EXPECT_FALSE(refusal) << refusal->reason;
    EXPECT_FALSE(UsualCodeDisagrees(row.kind, header));
  }
}

}  // namespace
}  // namespace zarvo
