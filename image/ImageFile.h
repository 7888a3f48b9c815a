#pragma once
// The opened firmware image. It stays open from "Open" until the next "Open"
// (or the end of the program) because the update sequences read the header and
// the payload from it.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "wire/ByteOrder.h"

namespace zarvo {

// The tool keeps paths in UTF-8; this names the same file on every system.
std::filesystem::path PathFromUtf8(const std::string& path);

class ImageFile {
 public:
  ImageFile() = default;
  ~ImageFile() { Close(); }
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  bool Open(const std::string& path);  // read only
  void Close();
  bool IsOpen() const { return m_File != nullptr; }

  std::uint64_t Size() const;
  // Seeks to offset and reads up to dest.size() bytes; returns the count read.
  // The file position is left after the bytes read.
  std::size_t ReadAt(std::uint64_t offset, MutableByteSpan dest);
  // CRC-32 of the whole file, streamed in blocks so memory stays bounded.
  // Leaves the position at the end of the file.
  std::uint32_t Crc32OfWholeFile();
  std::uint64_t Position() const;

 private:
  std::FILE* m_File = nullptr;
  // Where the stream stands, so that reading on from where the last read
  // ended (the update reads the payload in order) costs no seek.
  std::uint64_t m_Position = 0;
};

}  // namespace zarvo
