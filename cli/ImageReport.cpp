/*
 * Gathers an image file's header, size and CRC-32 into one report and renders that report as JSON
 * or as aligned text. Failure has two levels: a file that cannot be read gives no report at all,
 * while a readable image with faults gives a full report whose problems list is filled. The two
 * renderings are written out separately, so a fact added to one does not show up in the other.
 */
#include "cli/ImageReport.h"

#include <cstdio>
#include <sstream>

#include "cli/TextEscape.h"
#include "image/ImageChecks.h"
#include "image/ImageFile.h"
#include "image/VersionText.h"
#include "update/Preflight.h"
#include "wire/HexText.h"

namespace zarvo::cli {

std::optional<ImageReport> InspectImageFile(const std::string& path, std::string* error) {
  CImageFile file;
  if (!file.Open(path, error)) return std::nullopt;
  ImageReport report;
  report.path = path;
  // Zeroed first: header bytes that a short file does not supply stay zero, and the size passed to
  // CheckImage lets it judge such a file.
  std::array<std::uint8_t, kHeaderSize> header{};
  file.ReadAt(0, header);
  report.header = DecodeHeader(header);
  report.fileSize = file.Size();
  report.crc32 = file.Crc32OfWholeFile();
  // A CRC-32 of the bytes read before a read error would describe another file.
  if (const std::string reason = file.ReadError(); !reason.empty()) {
    if (error) *error = "cannot read " + path + ": " + reason;
    return std::nullopt;
  }
  for (const ImageProblem& problem : CheckImage(report.header, report.fileSize)) report.problems.push_back(problem.text);
  // Of a header that is all there.
  if (std::string erase = EraseRangeProblem(report.header); !erase.empty() && report.fileSize >= kHeaderSize)
    report.problems.push_back(std::move(erase));
  // A warning leaves problems empty, so trailing bytes alone do not turn RunInspect's exit code
  // into a refusal.
  if (const std::uint64_t after = BytesAfterImage(report.header, report.fileSize); after > 0)
    report.warnings.push_back(BytesAfterImageText(after));
  return report;
}

nlohmann::json ImageReport::ToJson() const {
  // Numbers stay numbers here, where ToText writes pid and eraseAddress in hex; the path stays
  // unescaped, as JsonText deals with bytes that are not UTF-8.
  return {{"path", path},
          {"version", FormatImageVersion(header)},
          {"crc32", FormatCrc32(crc32)},
          {"pid", header.pid},
          {"fileContent", header.fileContent},
          {"eraseAddress", header.eraseAddress},
          {"kind", Kind()},
          {"problems", problems},
          {"warnings", warnings}};
}

std::string ImageReport::ToText() const {
  std::ostringstream text;
  text << "image:         " << Escaped(path) << '\n'
       << "version:       " << FormatImageVersion(header) << '\n'
       << "CRC-32:        " << FormatCrc32(crc32) << '\n'
       << "pid:           " << Hex(header.pid, 4) << '\n'
       << "fileContent:   " << header.fileContent << " bytes\n"
       << "eraseAddress:  " << Hex(header.eraseAddress, 8) << '\n'
       << "kind:          " << (header.IsUfwImage() ? "UFW image" : "loader image") << '\n';
  if (problems.empty()) text << "problems:      none\n";
  for (const auto& p : problems) text << "problem:       " << p << '\n';
  for (const auto& w : warnings) text << "warning:       " << w << '\n';
  return text.str();
}

}  // namespace zarvo::cli
