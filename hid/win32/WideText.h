#pragma once
// The tool keeps its texts in UTF-8; Windows takes and gives UTF-16.
#include <string>
#include <string_view>

namespace zarvo {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);
// The system's message for an error code, in UTF-8, without the line end.
std::string SystemErrorText(unsigned long error);

}  // namespace zarvo
