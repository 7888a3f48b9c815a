// Fuzzes what the tool reads from an image before anything reaches a
// controller: the header fields, the checks that decide whether an update may
// erase, and the version and CRC texts that "Open" shows. The input is the
// whole image file in memory; a file shorter than the header is read as its
// bytes followed by zeros, as "Open" and the update sequences read it.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "image/FirmwareHeader.h"
#include "image/ImageChecks.h"
#include "image/VersionText.h"
#include "wire/Crc.h"

using namespace zarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan file(data, size);
  std::array<std::uint8_t, kHeaderSize> bytes{};
  std::copy_n(file.begin(), std::min(size, kHeaderSize), bytes.begin());
  const qv_firmware_header header = DecodeHeader(bytes);

  // Encoding gives back the bytes the fields came from: no field overlaps
  // another and none is left out.
  if (EncodeHeader(header) != bytes) std::abort();

  // An image that passes holds at least the payload its header declares: the
  // update writes fileContent bytes from the file and counts on every one.
  // What follows them (a signature, padding) is told, never written.
  const std::uint64_t declared = kHeaderSize + std::uint64_t{header.fileContent};
  const auto problems = CheckImage(header, size);
  if (problems.empty() && (header.fileContent == 0 || size < declared)) std::abort();
  if (problems.empty() && BytesAfterImage(header, size) != size - declared) std::abort();

  // The texts of the image, and of controller version words of any value.
  FormatImageVersion(header);
  FormatPlainVersion(header.version);
  FormatHundredthsVersion(GetLe32(bytes, 16), GetLe32(bytes, 20));
  FormatPlainVersion(GetLe32(bytes, 24));
  FormatCrc32(ComputeCrc32(file));
  return 0;
}
