#include "ui/win32/StringTableTexts.h"

#include "hid/win32/WideText.h"
#include "hid/win32/Win32.h"
#include "ui/Texts.h"

namespace zarvo {
namespace {

unsigned SystemUiLanguage() { return GetUserDefaultUILanguage(); }

}  // namespace

std::string LoadResourceString(int stringNumber) {
  // With a length of 0 the call hands out the entry in place, with its length;
  // entries may hold line ends and need no terminating zero.
  const wchar_t* text = nullptr;
  const int length = LoadStringW(GetModuleHandleW(nullptr), static_cast<UINT>(stringNumber),
                                 reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) return {};
  return Utf8FromWide(std::wstring_view(text, static_cast<std::size_t>(length)));
}

void UseStringTableTexts() { SetUiTextSource({.language = &SystemUiLanguage, .entry = &LoadResourceString}); }

}  // namespace zarvo
