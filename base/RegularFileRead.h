#pragma once
// Reading a file that another user or program may have put in our way: a
// file of the state folder, a udev rule. Only a regular file is read, never
// more than a limit, and a FIFO or a device is neither waited on nor read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zarvo {

enum class LinkRule {
  Refuse,  // a symbolic link under the name is not followed (O_NOFOLLOW)
  Follow,  // the name may lead to the file through links
};

struct RegularFileRead {
  enum class Outcome {
    Read,        // text holds the whole file
    Missing,     // nothing under the name
    Link,        // a symbolic link, and links were refused
    NotRegular,  // a folder, a FIFO, a device or a socket: type says which
    TooLarge,    // larger than the limit: size says how large; nothing read
    Unreadable,  // reason holds the system's words
  };
  Outcome outcome = Outcome::Unreadable;
  std::string text;
  std::uintmax_t size = 0;
  std::filesystem::file_type type = std::filesystem::file_type::unknown;  // of what the name leads to
  std::string reason;
};

// The whole of the file at path (UTF-8), if it is a regular file of at most
// limit bytes.
RegularFileRead ReadRegularFile(const std::string& path, std::size_t limit, LinkRule links);

}  // namespace zarvo
