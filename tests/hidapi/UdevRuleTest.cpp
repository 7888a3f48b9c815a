// The installed udev rule must grant access to exactly the known controllers,
// to the user at the seat only.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "hid/Identity.h"

namespace zarvo {
namespace {

TEST(UdevRuleTest, OneUaccessLinePerIdentityAndNoMode) {
  std::ifstream file(ZARVO_UDEV_RULE_FILE);
  ASSERT_TRUE(file) << ZARVO_UDEV_RULE_FILE;

  const std::regex ids(R"re(ATTRS\{idVendor\}=="([0-9a-f]{4})".*ATTRS\{idProduct\}=="([0-9a-f]{4})")re");
  std::multiset<std::pair<unsigned, unsigned>> ruled;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find("MODE"), std::string::npos);
    EXPECT_NE(line.find(R"(SUBSYSTEM=="hidraw")"), std::string::npos);
    EXPECT_NE(line.find(R"(TAG+="uaccess")"), std::string::npos);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, ids)) << "IDs must be 4 lower-case hex digits";
    ruled.insert({std::stoul(match[1], nullptr, 16), std::stoul(match[2], nullptr, 16)});
  }

  std::multiset<std::pair<unsigned, unsigned>> known;
  for (const ControllerRow& row : kControllerTable) known.insert({row.vendorId, row.productId});
  EXPECT_EQ(ruled, known);
}

}  // namespace
}  // namespace zarvo
