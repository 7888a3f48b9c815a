#include "image/ImageChecks.h"

#include "wire/HexText.h"

namespace zarvo {
namespace {

std::uint64_t ImageSize(const qv_firmware_header& header) {
  return kHeaderSize + static_cast<std::uint64_t>(header.fileContent);
}

}  // namespace

std::vector<ImageProblem> CheckImage(const qv_firmware_header& header, std::uint64_t fileSize) {
  std::vector<ImageProblem> problems;
  if (fileSize < kHeaderSize) {
    problems.push_back({ImageProblemKind::ShortFile,
                        "file of " + std::to_string(fileSize) + " bytes is shorter than the 28-byte header"});
    return problems;
  }
  if (header.fileContent == 0) problems.push_back({ImageProblemKind::EmptyPayload, "empty payload (fileContent is 0)"});
  // A shorter file would leave the last chunks unread; a longer one is sent
  // only up to fileContent.
  const std::uint64_t expected = ImageSize(header);
  if (fileSize < expected)
    problems.push_back({ImageProblemKind::SizeMismatch, "file size " + std::to_string(fileSize) +
                                                            " is shorter than 28 + fileContent (" +
                                                            std::to_string(expected) + ")"});
  return problems;
}

std::uint64_t BytesAfterImage(const qv_firmware_header& header, std::uint64_t fileSize) {
  const std::uint64_t expected = ImageSize(header);
  return fileSize > expected ? fileSize - expected : 0;
}

std::string BytesAfterImageText(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte after the image is" : " bytes after the image are") +
         " not written";
}

std::string EraseRangeProblem(const qv_firmware_header& header) {
  if (header.IsUfwImage()) return {};
  const std::uint32_t writeBase = AddressesForProductCode(header.pid).writeBase;
  if (header.eraseAddress != writeBase)
    return "the erase starts at " + Hex(header.eraseAddress) + ", not at " + Hex(writeBase) +
           " where the payload is written";
  if (std::uint64_t{header.eraseAddress} + header.fileContent > 0x100000000ull)
    return "the erase of " + std::to_string(header.fileContent) + " bytes at " + Hex(header.eraseAddress) +
           " runs past the end of the address space";
  return {};
}

}  // namespace zarvo
