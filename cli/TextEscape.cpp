#include "cli/TextEscape.h"

#include <cerrno>
#include <system_error>

namespace zarvo::cli {
namespace {

// The length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

void AppendHex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

}  // namespace

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = Utf8Length(text, i);
      // U+0080..U+009F are control characters too: some terminals take
      // U+009B as the start of an escape sequence.
      const bool c1Control = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
      if (length == 0 || c1Control) {
        for (std::size_t k = 0; k < (length == 0 ? 1 : length); ++k) AppendHex(out, static_cast<unsigned char>(text[i + k]));
        i += length == 0 ? 1 : length;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
#ifndef _WIN32
      case '\\': out += "\\\\"; break;
#endif
      default:
        if (c < 0x20 || c == 0x7F)
          AppendHex(out, c);
        else
          out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

int FinishOutput(COutput& output, int exitCode) {
  errno = 0;
  output.Out().flush();
  if (output.Out()) return exitCode;
  const int error = errno;
  output.Err() << "zarvo-update: cannot write the standard output"
               << (error != 0 ? ": " + std::generic_category().message(error) : std::string()) << '\n';
  return kExitCannotWriteOutput;
}

}  // namespace zarvo::cli
