/*
 * Building from char8_t makes the path constructor read the bytes as UTF-8.
 */
#include "base/Utf8Path.h"

namespace zarvo {

std::filesystem::path PathFromUtf8(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

}  // namespace zarvo
