#pragma once
// Addresses, codes and offsets in the tool's messages: "0x" and upper-case hex.
#include <cstdint>
#include <cstdio>
#include <string>

namespace zarvo {

inline std::string Hex(std::uint32_t value, int digits = 8) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
  return text;
}

}  // namespace zarvo
