#pragma once
// Packing a payload into an image: the header before it, the payload copied
// block by block (a large payload takes no more memory than a small one), and
// the output replaced only once the image is whole.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "image/FirmwareHeader.h"

namespace zarvo {

struct PackRequest {
  std::string payloadPath;
  std::string outputPath;
  std::uint32_t pid = 0;
  std::uint16_t version = 0;
  std::uint16_t beta = 0;
  std::optional<std::uint32_t> eraseAddress;
  // Writes an erase address that does not cover the payload all the same.
  bool force = false;
};

enum class PackFailure {
  None,
  PayloadUnreadable,  // cannot be opened or read, or changed while it was read
  PayloadUnfit,       // empty, or too large for an image
  OutputIsPayload,    // the output names the payload's own file
  OutputNotRegular,   // a folder, a device, a FIFO
  OutputUnwritable,
  EraseMissesPayload,  // the erase range would be refused; force writes it
};

struct PackResult {
  PackFailure failure = PackFailure::None;
  std::string reason;  // one line, with the paths as given; empty on success
  qv_firmware_header header;
  bool Ok() const { return failure == PackFailure::None; }
};

PackResult PackImage(const PackRequest& request);

}  // namespace zarvo
