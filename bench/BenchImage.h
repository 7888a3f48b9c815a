#pragma once
// The image the benchmarks update and inspect: made for a KindC loader
// (product 0x4102) unless told another product code, with a payload of pseudo-random bytes written block by
// block, so that even a very large one takes little memory to make.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "image/FirmwareHeader.h"

namespace zarvo::bench {

inline void WriteLoaderImage(const std::filesystem::path& path, std::uint32_t payloadSize,
                             std::uint32_t productCode = 0x4102) {
  qv_firmware_header header;
  header.version = 205;
  header.pid = productCode;
  header.eraseAddress = 0x08014000;
  header.fileContent = payloadSize;
  const auto head = EncodeHeader(header);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
  std::vector<char> block(1 << 20);
  std::uint32_t x = 2463534242u;
  for (std::uint32_t left = payloadSize; left > 0;) {
    const std::uint32_t n = std::min<std::uint32_t>(left, static_cast<std::uint32_t>(block.size()));
    for (std::uint32_t i = 0; i < n; ++i) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      block[i] = static_cast<char>(x);
    }
    out.write(block.data(), n);
    left -= n;
  }
}

}  // namespace zarvo::bench
