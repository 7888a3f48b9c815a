#pragma once
// The tool keeps paths in UTF-8; Windows names files in UTF-16.
#include <filesystem>
#include <string>

namespace zarvo {

// The same file on every system, whatever the locale's code page.
std::filesystem::path PathFromUtf8(const std::string& path);

}  // namespace zarvo
