#include "cli/TextEscape.h"

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "ui/Catalogue.h"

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

namespace {

// The columns of the character that starts at text[at], and its bytes.
std::pair<std::size_t, std::size_t> CharAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  std::size_t length = 1;
  std::uint32_t code = byte(at);
  if (code >= 0xF0) length = 4, code &= 0x07;
  else if (code >= 0xE0) length = 3, code &= 0x0F;
  else if (code >= 0xC0) length = 2, code &= 0x1F;
  std::size_t i = 1;
  for (; i < length && at + i < text.size() && (byte(at + i) & 0xC0) == 0x80; ++i) code = code << 6 | (byte(at + i) & 0x3F);
  if (i < length) return {1, i};  // a broken sequence: as it is, one column
  const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                    (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                    (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                    (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
  return {wide ? 2 : 1, length};
}

}  // namespace

std::size_t TerminalColumns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto [width, length] = CharAt(text, at);
    columns += width;
    at += length;
  }
  return columns;
}

std::string FitColumns(const std::string& text, std::size_t columns) {
  std::size_t used = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto [width, length] = CharAt(text, at);
    if (used + width > columns) return text.substr(0, at);
    used += width;
    at += length;
  }
  return text;
}

std::string PadColumns(const std::string& text, std::size_t width) {
  const std::size_t used = TerminalColumns(text);
  return text + std::string(width > used ? width - used : 0, ' ');
}

std::string Labelled(const std::string& label, const std::string& value) {
  constexpr std::size_t kLabelColumns = 15;
  return PadColumns(label, kLabelColumns - 1) + ' ' + value + '\n';
}

int FinishOutput(COutput& output, int exitCode) {
  errno = 0;
  output.Out().flush();
  if (output.Out()) return exitCode;
  const int error = errno;
  output.Err() << "zarvo-update: "
               << (error != 0 ? Tr("cannot write the standard output: {error}",
                                   {{"error", std::generic_category().message(error)}})
                              : Tr("cannot write the standard output"))
               << '\n';
  return kExitCannotWriteOutput;
}

}  // namespace zarvo::cli
