#include "image/ImageChecks.h"

namespace zarvo {

std::vector<ImageProblem> CheckImage(const qv_firmware_header& header, std::uint64_t fileSize) {
  std::vector<ImageProblem> problems;
  if (fileSize < kHeaderSize) {
    problems.push_back({ImageProblemKind::ShortFile,
                        "file of " + std::to_string(fileSize) + " bytes is shorter than the 28-byte header"});
    return problems;
  }
  if (header.fileContent == 0) problems.push_back({ImageProblemKind::EmptyPayload, "empty payload (fileContent is 0)"});
  const std::uint64_t expected = kHeaderSize + static_cast<std::uint64_t>(header.fileContent);
  if (fileSize != expected)
    problems.push_back({ImageProblemKind::SizeMismatch, "file size " + std::to_string(fileSize) +
                                                            " is not 28 + fileContent (" + std::to_string(expected) +
                                                            ")"});
  return problems;
}

}  // namespace zarvo
