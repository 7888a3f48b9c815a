#include "family/UdevRule.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace zarvo {
namespace {

std::string Hex4(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The value of key=="..." in a rule line, as written; nullopt when absent.
std::optional<std::string> MatchValue(const std::string& line, const std::string& key) {
  const std::string start = key + "==\"";
  const std::size_t from = line.find(start);
  if (from == std::string::npos) return std::nullopt;
  const std::size_t begin = from + start.size();
  const std::size_t end = line.find('"', begin);
  if (end == std::string::npos) return std::nullopt;
  return line.substr(begin, end - begin);
}

bool GrantsAccess(const std::string& line) {
  return line.find("tag+=\"uaccess\"") != std::string::npos || line.find("mode=\"") != std::string::npos ||
         line.find("mode:=\"") != std::string::npos || line.find("group=\"") != std::string::npos ||
         line.find("group:=\"") != std::string::npos;
}

// hidraw by its subsystem or by its kernel name ("hidraw*").
bool MatchesHidraw(const std::string& line) {
  const auto subsystem = MatchValue(line, "subsystem");
  const auto kernel = MatchValue(line, "kernel");
  return (subsystem && *subsystem == "hidraw") || (kernel && kernel->rfind("hidraw", 0) == 0);
}

}  // namespace

std::string UdevRuleText() {
  std::string text =
      "# zarvo-update: lets the user at the seat, and nobody else, open the game\n"
      "# controllers that the updater knows, in application mode and in both loaders.\n"
      "# One line per USB identity; uaccess asks logind to grant the active local\n"
      "# user access to the hidraw node, which must happen before 73-seat-late.rules.\n"
      "# Made from the controller table by tools/FamilyFiles.cpp; do not edit.\n"
      "# After installing or changing this file:\n"
      "#   sudo udevadm control --reload-rules && sudo udevadm trigger\n";
  for (const ControllerRow& row : kControllerTable)
    text += "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"" + Hex4(row.vendorId) + "\", ATTRS{idProduct}==\"" +
            Hex4(row.productId) + "\", TAG+=\"uaccess\"\n";
  return text;
}

std::vector<DeviceKind> KindsGrantedBy(std::string_view ruleText) {
  std::vector<DeviceKind> granted;
  std::size_t from = 0;
  while (from < ruleText.size()) {
    std::size_t to = ruleText.find('\n', from);
    if (to == std::string_view::npos) to = ruleText.size();
    const std::string line = Lower(ruleText.substr(from, to - from));
    from = to + 1;
    const std::size_t text = line.find_first_not_of(" \t");
    if (text == std::string::npos || line[text] == '#' || !MatchesHidraw(line) || !GrantsAccess(line)) continue;
    const auto vendor = MatchValue(line, "attrs{idvendor}");
    const auto product = MatchValue(line, "attrs{idproduct}");
    if (!vendor) continue;
    for (const ControllerRow& row : kControllerTable)
      if (*vendor == Hex4(row.vendorId) && (!product || *product == Hex4(row.productId)) &&
          std::find(granted.begin(), granted.end(), row.kind) == granted.end())
        granted.push_back(row.kind);
  }
  std::sort(granted.begin(), granted.end());
  return granted;
}

}  // namespace zarvo
