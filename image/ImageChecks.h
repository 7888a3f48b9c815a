#pragma once
// The checks an image must pass before anything on the controller is erased.
// Each problem has a kind and a short English text; an empty list means the
// image is fit.
#include <cstdint>
#include <string>
#include <vector>

#include "image/FirmwareHeader.h"

namespace zarvo {

enum class ImageProblemKind { ShortFile, EmptyPayload, SizeMismatch };

struct ImageProblem {
  ImageProblemKind kind;
  std::string text;
};

std::vector<ImageProblem> CheckImage(const qv_firmware_header& header, std::uint64_t fileSize);

}  // namespace zarvo
