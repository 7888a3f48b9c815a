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
                        {TrMark("file of {bytes} bytes is shorter than the 28-byte header"),
                         {{"bytes", std::to_string(fileSize)}}}});
    return problems;
  }
  if (header.fileContent == 0)
    problems.push_back({ImageProblemKind::EmptyPayload, {TrMark("empty payload (fileContent is 0)"), {}}});
  // A shorter file would leave the last chunks unread; a longer one is sent
  // only up to fileContent.
  const std::uint64_t expected = ImageSize(header);
  if (fileSize < expected)
    problems.push_back({ImageProblemKind::SizeMismatch,
                        {TrMark("file size {size} is shorter than 28 + fileContent ({expected})"),
                         {{"size", std::to_string(fileSize)}, {"expected", std::to_string(expected)}}}});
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

std::optional<TrMessage> EraseRangeProblem(const qv_firmware_header& header) {
  if (header.IsUfwImage()) return std::nullopt;
  const std::uint32_t writeBase = AddressesForProductCode(header.pid).writeBase;
  if (header.eraseAddress != writeBase)
    return TrMessage{TrMark("the erase starts at {address}, not at {base} where the payload is written"),
                     {{"address", Hex(header.eraseAddress)}, {"base", Hex(writeBase)}}};
  if (std::uint64_t{header.eraseAddress} + header.fileContent > 0x100000000ull)
    return TrMessage{TrMark("the erase of {bytes} bytes at {address} runs past the end of the address space"),
                     {{"bytes", std::to_string(header.fileContent)}, {"address", Hex(header.eraseAddress)}}};
  return std::nullopt;
}

}  // namespace zarvo
