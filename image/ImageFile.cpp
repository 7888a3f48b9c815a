#include "image/ImageFile.h"

#include <array>

#include "wire/Crc.h"

namespace zarvo {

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
  return m_File != nullptr;
}

void ImageFile::Close() {
  if (m_File) std::fclose(m_File);
  m_File = nullptr;
}

std::uint64_t ImageFile::Size() const {
  if (!m_File) return 0;
  const long here = std::ftell(m_File);
  std::fseek(m_File, 0, SEEK_END);
  const long end = std::ftell(m_File);
  std::fseek(m_File, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

std::uint64_t ImageFile::Position() const {
  if (!m_File) return 0;
  const long here = std::ftell(m_File);
  return here < 0 ? 0 : static_cast<std::uint64_t>(here);
}

std::size_t ImageFile::ReadAt(std::uint64_t offset, MutableByteSpan dest) {
  if (!m_File) return 0;
  if (std::fseek(m_File, static_cast<long>(offset), SEEK_SET) != 0) return 0;
  return std::fread(dest.data(), 1, dest.size(), m_File);
}

std::uint32_t ImageFile::Crc32OfWholeFile() {
  Crc32 crc;
  if (!m_File) return crc.Value();
  std::fseek(m_File, 0, SEEK_SET);
  std::array<std::uint8_t, 64 * 1024> block;
  std::size_t n;
  while ((n = std::fread(block.data(), 1, block.size(), m_File)) > 0)
    crc.Update(ByteSpan(block.data(), n));
  return crc.Value();
}

}  // namespace zarvo
