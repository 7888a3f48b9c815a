#include "image/ImageFile.h"

#include <array>

#include "wire/Crc.h"

namespace zarvo {

namespace {

// 64-bit offsets on both systems: long is 32 bits on Windows.
int Seek(std::FILE* file, std::uint64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), whence);
#else
  return fseeko(file, static_cast<off_t>(offset), whence);
#endif
}

std::int64_t Tell(std::FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return ftello(file);
#endif
}

}  // namespace

std::filesystem::path PathFromUtf8(const std::string& path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

bool ImageFile::Open(const std::string& path) {
  Close();
#ifdef _WIN32
  // Paths are UTF-8 throughout the tool; Windows opens any path only in UTF-16.
  m_File = _wfopen(PathFromUtf8(path).c_str(), L"rb");
#else
  m_File = std::fopen(path.c_str(), "rb");
#endif
  m_Position = 0;
  return m_File != nullptr;
}

void ImageFile::Close() {
  if (m_File) std::fclose(m_File);
  m_File = nullptr;
}

std::uint64_t ImageFile::Size() const {
  if (!m_File) return 0;
  const std::int64_t here = Tell(m_File);
  Seek(m_File, 0, SEEK_END);
  const std::int64_t end = Tell(m_File);
  Seek(m_File, static_cast<std::uint64_t>(here), SEEK_SET);
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

std::uint64_t ImageFile::Position() const { return m_File ? m_Position : 0; }

std::size_t ImageFile::ReadAt(std::uint64_t offset, MutableByteSpan dest) {
  if (!m_File) return 0;
  if (offset != m_Position || std::feof(m_File)) {
    if (Seek(m_File, offset, SEEK_SET) != 0) return 0;
    m_Position = offset;
  }
  const std::size_t n = std::fread(dest.data(), 1, dest.size(), m_File);
  m_Position += n;
  return n;
}

std::uint32_t ImageFile::Crc32OfWholeFile() {
  Crc32 crc;
  if (!m_File) return crc.Value();
  Seek(m_File, 0, SEEK_SET);
  m_Position = 0;
  std::array<std::uint8_t, 64 * 1024> block;
  std::size_t n;
  while ((n = std::fread(block.data(), 1, block.size(), m_File)) > 0) {
    crc.Update(ByteSpan(block.data(), n));
    m_Position += n;
  }
  return crc.Value();
}

}  // namespace zarvo
