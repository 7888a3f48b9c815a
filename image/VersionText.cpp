#include "image/VersionText.h"

#include <cstdio>

namespace zarvo {

std::string FormatHundredthsVersion(std::uint32_t version, std::uint32_t beta) {
  // The quotient is taken in single precision and widened for printing, which
  // gives the exact hundredths for every 16-bit version.
  const float quotient = static_cast<float>(version) / 100.0f;
  char text[64];
  if (beta != 0)
    std::snprintf(text, sizeof text, "v%.2f beta%x", static_cast<double>(quotient), beta);
  else
    std::snprintf(text, sizeof text, "v%.2f", static_cast<double>(quotient));
  return text;
}

std::string FormatPlainVersion(std::uint32_t version) {
  return std::to_string(static_cast<int>(version));
}

std::string FormatImageVersion(const qv_firmware_header& header) {
  if (header.IsUfwImage()) return FormatPlainVersion(header.version);
  return FormatHundredthsVersion(header.version, header.beta);
}

std::string FormatCrc32(std::uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", crc);
  return text;
}

}  // namespace zarvo
