#pragma once
// The opened firmware image. It stays open from "Open" until the next "Open"
// (or the end of the program) because the update sequences read the header and
// the payload from it.
#include <cstdint>
#include <cstdio>
#include <string>

#include "wire/ByteOrder.h"

namespace zarvo {

class CImageFile {
 public:
  CImageFile() = default;
  ~CImageFile() { Close(); }
  CImageFile(const CImageFile&) = delete;
  CImageFile& operator=(const CImageFile&) = delete;

  // Read only, and only a regular file: a folder, a pipe or a device is
  // refused before anything waits on it. On failure error, like OpenError(),
  // says why: "cannot read X: Permission denied", "X is not a regular file".
  // On Windows nobody may write the file while it is open.
  bool Open(const std::string& path, std::string* error = nullptr);
  const std::string& OpenError() const { return m_OpenError; }
  void Close();
  bool IsOpen() const { return m_File != nullptr; }

  std::uint64_t Size() const;
  // Seeks to offset and reads up to dest.size() bytes; returns the count read.
  // The file position is left after the bytes read.
  std::size_t ReadAt(std::uint64_t offset, MutableByteSpan dest);
  // CRC-32 of the whole file, streamed in blocks so memory stays bounded.
  // Leaves the position at the end of the file. With prefixCrc: also the
  // CRC-32 of its first prefixLength bytes (or fewer, when it is shorter),
  // from the same read.
  std::uint32_t Crc32OfWholeFile(std::uint64_t prefixLength = 0, std::uint32_t* prefixCrc = nullptr);
  std::uint64_t Position() const;
  // The system's reason when a read stopped on an error rather than at the
  // end of the file; empty when none did since Open.
  std::string ReadError() const;
  // Whether path names the open file itself: the same name, another way to
  // write it ("./x"), a symbolic or a hard link.
  bool IsSameFile(const std::string& path) const;

 private:
  std::size_t Read(MutableByteSpan dest);

  std::FILE* m_File = nullptr;
  // Where the stream stands, so that reading on from where the last read
  // ended (the update reads the payload in order) costs no seek.
  std::uint64_t m_Position = 0;
  std::string m_OpenError;
  int m_ReadErrno = 0;
};

}  // namespace zarvo
