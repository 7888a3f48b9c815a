#pragma once
// What the command line tells about an image file: the facts "Open" shows and
// the problems that make the update refuse it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "image/FirmwareHeader.h"
#include "update/UpdateListener.h"

namespace zarvo::cli {

struct ImageReport {
  std::string path;
  qv_firmware_header header;
  std::uint64_t fileSize = 0;
  std::uint32_t crc32 = 0;
  std::vector<std::string> problems;  // English, as JSON carries them
  std::vector<ImageRefusal> refusals;  // what each problem refuses
  // What is worth a word but writes all the same (bytes after the image).
  std::vector<std::string> warnings;

  ImageRefusal Refusal() const { return refusals.empty() ? ImageRefusal::None : refusals.front(); }
  std::string Kind() const { return header.IsUfwImage() ? "ufw" : "loader"; }
  nlohmann::json ToJson() const;
  std::string ToText() const;
};

// nullopt when the file cannot be read; error then says why, with the path
// as it was given ("cannot read X: Permission denied").
std::optional<ImageReport> InspectImageFile(const std::string& path, std::string* error = nullptr);

}  // namespace zarvo::cli
