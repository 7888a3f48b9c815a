#pragma once
// The checks an image must pass before anything on the controller is erased.
// Each problem is a short English text; an empty list means the image is fit.
#include <cstdint>
#include <string>
#include <vector>

#include "image/FirmwareHeader.h"

namespace zarvo {

std::vector<std::string> CheckImage(const qv_firmware_header& header, std::uint64_t fileSize);

}  // namespace zarvo
