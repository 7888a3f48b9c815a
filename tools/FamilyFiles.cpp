// Writes the files that repeat the controller table, or checks that the ones
// in the tree say what the table says: the udev rule (whole), and the parts
// between markers of the AppStream metainfo (its modalias lines), the shell
// completion (the identities' names), the manual page and the README (the
// table of identities).
//   zarvo_family_files --check ROOT   exit 1 and name each file that differs
//   zarvo_family_files --write ROOT   write them anew
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/FileReplacement.h"
#include "family/ControllerTable.h"
#include "family/UdevRule.h"
#include "wire/HexText.h"

namespace zarvo {
namespace {

std::string Hex4(std::uint32_t value, bool upper) {
  char text[16];
  std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", static_cast<unsigned>(value));
  return text;
}

std::string UsbId(const ControllerRow& row) { return UsbIdText(row.vendorId, row.productId); }

// "a", "a or b", "a, b or c".
template <typename T, typename TextOf>
std::string OneOf(std::span<const T> items, TextOf textOf) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += i + 1 == items.size() ? " or " : ", ";
    text += textOf(items[i]);
  }
  return text;
}

std::string Names(std::span<const DeviceKind> kinds) {
  return OneOf(kinds, [](DeviceKind kind) { return std::string(ControllerOf(kind).name); });
}

std::string Codes(std::span<const std::uint32_t> codes) {
  return OneOf(codes, [](std::uint32_t code) { return Hex(code, 4); });
}

std::string VersionText(VersionRead read) {
  switch (read) {
    case VersionRead::PadRequest: return "a vendor request, answered with a plain number";
    case VersionRead::AppRequest: return "a vendor request, answered with its version and beta";
    case VersionRead::LoaderQuery: return "its loader's product code and version word";
    case VersionRead::None: return "not asked";
  }
  return "";
}

std::string UpdateText(const ControllerRow& row) {
  const std::string back = Names(row.loaderComesBackAs);
  switch (row.action) {
    case UpdateAction::UfwSwitch: return "asked into its UFW loader, which comes back as " + back;
    case UpdateAction::LoaderSwitch: return "asked into its loader, which comes back as " + back;
    case UpdateAction::HandEntry: return "put into its loader by hand (the window says how); it comes back as " + back;
    case UpdateAction::ChunkedUpdate: return "written in chunks of 46 bytes";
    case UpdateAction::ChunkedUpdateWithProductCode:
      return "asked for its product code, then written in chunks of 46 bytes";
    case UpdateAction::BlockUpdate: return "erased and written block by block";
  }
  return "";
}

std::string ImagesText(const ControllerRow& row) {
  if (row.imageKind == ImageKind::Ufw) return "UFW images (product code " + Hex(kUfwImagePid, 4) + ")";
  if (row.usualLoaderCode)
    return "loader images; its loader usually reports " + Hex(*row.usualLoaderCode, 4) + " (or " +
           Hex(kOtherLoaderProductCode, 4) + ")";
  return "loader images for " + Codes(row.reportsCodes);
}

std::string Modaliases() {
  std::string text;
  for (const ControllerRow& row : kControllerTable)
    text += "    <modalias>usb:v" + Hex4(row.vendorId, true) + "p" + Hex4(row.productId, true) + "d*</modalias>\n";
  return text;
}

std::string CompletionWords() {
  std::string names;
  for (const ControllerRow& row : kControllerTable) names += (names.empty() ? "" : " ") + std::string(row.name);
  return "_zarvo_update_kinds=\"" + names + "\"\n";
}

std::string ManualTable() {
  std::string text;
  for (const ControllerRow& row : kControllerTable) {
    text += ".TP\n.B " + std::string(row.name) + "\n";
    // A sentence a line, as roff wants it.
    text += "USB ID " + UsbId(row) + ", " + std::string(ModeName(row.mode)) + " mode.\nVersion: " +
            VersionText(row.versionRead) + ".\nUpdate: " + UpdateText(row) + ".\nTakes " + ImagesText(row) + ".\n";
  }
  return text;
}

std::string ReadmeTable() {
  std::string text =
      "| Identity | USB ID | Mode | Its version | \"Update\" | Images that fit |\n"
      "|---|---|---|---|---|---|\n";
  for (const ControllerRow& row : kControllerTable)
    text += "| " + std::string(row.name) + " | " + UsbId(row) + " | " + std::string(ModeName(row.mode)) + " | " +
            VersionText(row.versionRead) + " | " + UpdateText(row) + " | " + ImagesText(row) + " |\n";
  return text;
}

// A file of the tree, whole or between two marker lines.
struct Made {
  std::string path;     // under the root
  std::string begin;    // the line before the part; empty: the whole file
  std::string end;      // the line after it
  std::string content;  // what the table gives
};

std::vector<Made> Files() {
  const std::string made = "made from the controller table by tools/FamilyFiles.cpp; do not edit";
  return {
      {std::string("res/") + kUdevRuleName, "", "", UdevRuleText()},
      {"packaging/zarvo-update.metainfo.xml.in", "    <!-- the modalias lines: " + made + " -->",
       "    <!-- end of the modalias lines -->", Modaliases()},
      {"packaging/man/zarvo-update.1.in", ".\\\" The identities: " + made + ".", ".\\\" End of the identities.",
       ManualTable()},
      {"packaging/bash-completion/zarvo-update", "# The identities: " + made + ".", "# End of the identities.",
       CompletionWords()},
      {"README.md", "<!-- The identities: " + made + ". -->", "<!-- End of the identities. -->", ReadmeTable()},
  };
}

bool ReadWhole(const std::string& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::ostringstream all;
  all << file.rdbuf();
  text = all.str();
  return true;
}

// The file as the table would have it; empty with a reason when the markers are missing.
std::string Expected(const Made& made, const std::string& now, std::string& problem) {
  if (made.begin.empty()) return made.content;
  const std::string begin = made.begin + "\n";
  const std::string end = made.end + "\n";
  const std::size_t from = now.find(begin);
  const std::size_t to = from == std::string::npos ? std::string::npos : now.find(end, from + begin.size());
  if (to == std::string::npos) {
    problem = "the marker lines are missing: " + made.begin;
    return {};
  }
  return now.substr(0, from + begin.size()) + made.content + now.substr(to);
}

int Run(bool write, const std::string& root) {
  int differing = 0;
  for (const Made& made : Files()) {
    const std::string path = root + "/" + made.path;
    std::string now, problem;
    if (!ReadWhole(path, now) && !made.begin.empty()) problem = "cannot read it";
    const std::string expected = problem.empty() ? Expected(made, now, problem) : std::string();
    if (!problem.empty()) {
      std::cerr << made.path << ": " << problem << '\n';
      ++differing;
      continue;
    }
    if (expected == now) continue;
    if (write) {
      // Through a file beside it and a rename: a failed write leaves the old one whole.
      if (std::string reason; !WriteWholeFile(path, expected, &reason)) {
        std::cerr << made.path << ": " << reason << '\n';
        ++differing;
        continue;
      }
      std::cout << "wrote " << made.path << '\n';
    } else {
      std::cerr << made.path << " does not say what the controller table says; "
                << "cmake --build BUILD --target zarvo_family_files_write makes it anew\n";
      ++differing;
    }
  }
  return differing ? 1 : 0;
}

}  // namespace
}  // namespace zarvo

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "--check" && mode != "--write") {
    std::cerr << "usage: zarvo_family_files --check|--write ROOT\n";
    return 2;
  }
  return zarvo::Run(mode == "--write", argv[2]);
}
