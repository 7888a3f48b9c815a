#pragma once
// The checks an image must pass before anything on the controller is erased.
// Each problem has a kind and a short message; an empty list means the image
// is fit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Message.h"
#include "image/FirmwareHeader.h"

namespace zarvo {

enum class ImageProblemKind { ShortFile, EmptyPayload, SizeMismatch };

struct ImageProblem {
  ImageProblemKind kind;
  TrMessage text;
};

std::vector<ImageProblem> CheckImage(const qv_firmware_header& header, std::uint64_t fileSize);

// Bytes after the header and its fileContent bytes (an appended signature or
// padding): only fileContent bytes are ever sent, so they are not a problem,
// only worth a word. 0 for a file of exactly that size or shorter.
std::uint64_t BytesAfterImage(const qv_firmware_header& header, std::uint64_t fileSize);

// "N bytes after the image are not written", in English.
std::string BytesAfterImageText(std::uint64_t count);

// A loader image's erase must cover what is written: it starts at the write
// base of the image's product code and does not run past the end of the
// address space. None when it does (and for UFW images, which erase by block).
std::optional<TrMessage> EraseRangeProblem(const qv_firmware_header& header);

}  // namespace zarvo
