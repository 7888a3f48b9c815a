#include "cli/ImageReport.h"

#include <cstdio>
#include <sstream>

#include "image/ImageChecks.h"
#include "image/ImageFile.h"
#include "image/VersionText.h"
#include "wire/HexText.h"

namespace zarvo::cli {

std::optional<ImageReport> InspectImageFile(const std::string& path) {
  ImageFile file;
  if (!file.Open(path)) return std::nullopt;
  ImageReport report;
  report.path = path;
  std::array<std::uint8_t, kHeaderSize> header{};
  file.ReadAt(0, header);
  report.header = DecodeHeader(header);
  report.fileSize = file.Size();
  report.crc32 = file.Crc32OfWholeFile();
  for (const ImageProblem& problem : CheckImage(report.header, report.fileSize)) report.problems.push_back(problem.text);
  return report;
}

nlohmann::json ImageReport::ToJson() const {
  return {{"path", path},
          {"version", FormatImageVersion(header)},
          {"crc32", FormatCrc32(crc32)},
          {"pid", header.pid},
          {"fileContent", header.fileContent},
          {"eraseAddress", header.eraseAddress},
          {"kind", Kind()},
          {"problems", problems}};
}

std::string ImageReport::ToText() const {
  std::ostringstream text;
  text << "image:         " << path << '\n'
       << "version:       " << FormatImageVersion(header) << '\n'
       << "CRC-32:        " << FormatCrc32(crc32) << '\n'
       << "pid:           " << Hex(header.pid, 4) << '\n'
       << "fileContent:   " << header.fileContent << " bytes\n"
       << "eraseAddress:  " << Hex(header.eraseAddress, 8) << '\n'
       << "kind:          " << (header.IsUfwImage() ? "UFW image" : "loader image") << '\n';
  if (problems.empty()) text << "problems:      none\n";
  for (const auto& p : problems) text << "problem:       " << p << '\n';
  return text.str();
}

}  // namespace zarvo::cli
