/*
 * Builds image files for tests from a firmware header and a payload. A header such as the one
 * LoaderHeader fills and the repeatable bytes of MakePayload go into a CTempImage, which writes
 * them one after the other, and Path() names the result. The file lives as long as the object.
 */
#pragma once
// Image files written for a test and removed after it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/FirmwareHeader.h"

namespace zarvo::test {

inline std::vector<std::uint8_t> MakePayload(std::size_t size, std::uint8_t variant = 1) {
  std::vector<std::uint8_t> payload(size);
  std::uint32_t x = 0x12345u + variant;
  // The arithmetic wraps at 32 bits, so the same size and variant give the same bytes on every
  // run.
  for (auto& b : payload) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return payload;
}

class CTempImage {
 public:
  CTempImage(const qv_firmware_header& header, const std::vector<std::uint8_t>& payload, std::ptrdiff_t sizeChange = 0) {
    static int count = 0;
    m_Path = std::filesystem::temp_directory_path() /
             ("zarvo-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count) + ".dat");
    const auto headerBytes = EncodeHeader(header);
    std::vector<std::uint8_t> bytes(headerBytes.size() + payload.size());
    std::copy(headerBytes.begin(), headerBytes.end(), bytes.begin());
    std::copy(payload.begin(), payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(headerBytes.size()));
    // A negative sizeChange cuts the tail and a positive one appends 0xEE bytes, while the header
    // stays as given. It must not take away more than the whole file.
    bytes.resize(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(bytes.size()) + sizeChange), 0xEE);
    std::ofstream(m_Path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The delegated constructor picks the path and writes a placeholder file, which is then
  // truncated and replaced by rawBytes alone, with no header in front.
  explicit CTempImage(const std::vector<std::uint8_t>& rawBytes) : CTempImage(qv_firmware_header{}, {}, 0) {
    std::ofstream(m_Path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(rawBytes.data()), static_cast<std::streamsize>(rawBytes.size()));
  }
  ~CTempImage() {
    // Windows keeps a file that a dialog still holds open; it stays in the
    // temporary folder then.
    std::error_code ignored;
    std::filesystem::remove(m_Path, ignored);
  }
  // A copy would share the path, and the first destructor would remove the file under the other.
  CTempImage(const CTempImage&) = delete;
  CTempImage& operator=(const CTempImage&) = delete;
  std::string Path() const { return m_Path.string(); }

 private:
  std::filesystem::path m_Path;
};

inline qv_firmware_header LoaderHeader(std::uint32_t pid, std::uint32_t size, std::uint16_t version = 205,
                                       std::uint16_t beta = 0) {
  qv_firmware_header h;
  h.version = version;
  h.beta = beta;
  h.pid = pid;
  h.fileContent = size;
  h.eraseAddress = pid == 0x4108 ? 0x08003400 : 0x08014000;
  return h;
}

}  // namespace zarvo::test
