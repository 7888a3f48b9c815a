/*
 * Reads an image file once, checks it without any controller, and renders the result as JSON or
 * text. InspectImageFile fails only when the file cannot be opened or read; an image that breaks
 * the rules still gives a report, with its problems listed. ToJson keeps the English sentences,
 * and ToText turns them into the user's language.
 */
#include "cli/ImageReport.h"

#include <cstdio>

#include "cli/RunOutcome.h"
#include "cli/TextEscape.h"
#include "image/ImageChecks.h"
#include "image/ImageFile.h"
#include "image/VersionText.h"
#include "ui/QuestionTexts.h"
#include "update/Preflight.h"
#include "wire/HexText.h"

namespace zarvo::cli {

std::optional<ImageReport> InspectImageFile(const std::string& path, std::string* error) {
  CImageFile file;
  if (!file.Open(path, error)) return std::nullopt;
  ImageReport report;
  report.path = path;
  // Zeroed first, so that DecodeHeader never sees indeterminate bytes if the read fills only part
  // of the array.
  std::array<std::uint8_t, kHeaderSize> header{};
  file.ReadAt(0, header);
  report.header = DecodeHeader(header);
  // Kept because ToText works out the bytes after the image again from the header and this size.
  report.fileSize = file.Size();
  report.crc32 = file.Crc32OfWholeFile();
  // A CRC-32 of the bytes read before a read error would describe another file.
  if (const std::string reason = file.ReadError(); !reason.empty()) {
    // The caller may pass no error string; nullopt alone then tells of the failure.
    if (error) *error = "cannot read " + path + ": " + reason;
    return std::nullopt;
  }
  for (const ImageProblem& problem : CheckImage(report.header, report.fileSize)) {
    // problems and refusals grow in step: entry i of one belongs to entry i of the other, and
    // ToText indexes both with the same i. Whatever adds a problem must add its refusal.
    report.problems.push_back(problem.text.English());
    report.refusals.push_back(RefusalOf(problem.kind));
  }
  // Of a header that is all there.
  if (const auto erase = EraseRangeProblem(report.header); erase && report.fileSize >= kHeaderSize) {
    report.problems.push_back(erase->English());
    report.refusals.push_back(ImageRefusal::EraseMismatch);
  }
  // Extra bytes are a warning and add no refusal, so an image can have this warning and still show
  // no problems.
  if (const std::uint64_t after = BytesAfterImage(report.header, report.fileSize); after > 0)
    report.warnings.push_back(BytesAfterImageText(after));
  return report;
}

nlohmann::json ImageReport::ToJson() const {
  // The version and CRC-32 go out as formatted text, pid, fileContent and eraseAddress as the
  // header's own values. The refusals and file size are not included.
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
  std::string text = Labelled(Tr("image:"), Escaped(path)) + Labelled(Tr("version:"), FormatImageVersion(header)) +
                     Labelled("CRC-32:", FormatCrc32(crc32)) + Labelled("pid:", Hex(header.pid, 4)) +
                     Labelled("fileContent:", Tr("{count} bytes", {{"count", std::to_string(header.fileContent)}})) +
                     Labelled("eraseAddress:", Hex(header.eraseAddress, 8)) +
                     Labelled(Tr("kind:"), header.IsUfwImage() ? Tr("UFW image") : Tr("loader image"));
  // Prints the plural label with "none" once; otherwise the loop below prints a line for each
  // problem.
  if (problems.empty()) text += Labelled(Tr("problems:"), Tr("none"));
  // Each problem is wrapped as the result of a refused run, so that CoreReasonShown can word it
  // just as it words an update's refusal.
  for (std::size_t i = 0; i < problems.size(); ++i)
    text += Labelled(Tr("problem:"),
                     CoreReasonShown({.end = RunEnd::ImageRefused, .reason = problems[i], .refusal = refusals[i]}));
  // The only warning: bytes after the image.
  for (const auto& w : warnings)
    text += Labelled(Tr("warning:"), ShowsEnglishDetails() ? w : BytesAfterImageNotice(BytesAfterImage(header, fileSize)));
  return text;
}

}  // namespace zarvo::cli
