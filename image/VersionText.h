#pragma once
// The version texts that the window shows for images and controllers.
#include <cstdint>
#include <string>

#include "image/FirmwareHeader.h"

namespace zarvo {

// "v%.2f" or "v%.2f beta%x": the number divided by 100 in single precision.
std::string FormatHundredthsVersion(std::uint32_t version, std::uint32_t beta);
// "%d": UFW images and KindA controllers show a plain number.
std::string FormatPlainVersion(std::uint32_t version);
// The text of an image: plain for UFW images, hundredths otherwise.
std::string FormatImageVersion(const qv_firmware_header& header);
// "%X" of a CRC-32, upper case without leading zeros.
std::string FormatCrc32(std::uint32_t crc);

}  // namespace zarvo
