// What the resource script puts into the program: the string table in both
// languages, the language rule over it, the icon, the manifest and the version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hid/win32/Win32.h"
#include "ui/Texts.h"
#include "ui/ResourceIds.h"
#include "ui/win32/StringTableTexts.h"

namespace zarvo {
namespace {

std::string ResourceBytes(const wchar_t* name, const wchar_t* type) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC found = FindResourceW(module, name, type);
  if (!found) return {};
  const auto* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
  return std::string(data, SizeofResource(module, found));
}

// Every entry of both sets is the text that the tool's own table holds, byte
// for byte: line ends, quotation marks, blanks and full-width punctuation.
TEST(WinResources, StringTableHoldsBothSetsOfTexts) {
  for (int n = 0; n < 17; ++n) {
    for (int number : {129 + n, 238 + n}) {
      SCOPED_TRACE(number);
      EXPECT_FALSE(LoadResourceString(number).empty());
      EXPECT_EQ(LoadResourceString(number), LoadStringTableEntry(number));
    }
  }
  EXPECT_EQ(LoadResourceString(146), "");
  EXPECT_EQ(LoadResourceString(255), "");
}

unsigned g_Language = 0;

TEST(WinResources, LanguageSelectsTheSet) {
  SetUiTextSource({.language = [] { return g_Language; }, .entry = &LoadResourceString});
  struct Row {
    unsigned language;
    const char* fileType;
  };
  for (const Row& row : {Row{2052, "文件类型中显示的内容"}, Row{1033, "File type"}, Row{1028, "File type"}}) {
    g_Language = row.language;
    EXPECT_EQ(LoadUiText(kTextFileType), row.fileType);
    EXPECT_EQ(LoadUiText(kTextTitle), "Zarvo v1.02");
  }
  SetUiTextSource({});
}

// The system's UI language as this process sees it: CTest runs the test once
// with a Chinese (PRC) and once with an English locale, and says which.
TEST(WinResources, SystemLanguageDecides) {
  const char* expected = std::getenv("ZARVO_EXPECT_UI_LANGUAGE");
  if (!expected) GTEST_SKIP() << "run by CTest with a locale";
  UseStringTableTexts();
  EXPECT_EQ(GetUserDefaultUILanguage(), std::stoul(expected));
  EXPECT_EQ(LoadUiText(kTextChunkedSuccess),
            std::stoul(expected) == kLanguageChinesePrc ? "升级成功。" : "Updated successful!");
  SetUiTextSource({});
}

// Reads a sz_Or_Ord field of a dialog template: 0xFFFF and a number, or a
// zero-ended UTF-16 text; returns the text and moves past the field.
std::wstring TemplateField(const wchar_t*& at) {
  if (*at == 0xFFFF) {
    at += 2;
    return {};
  }
  std::wstring text(at);
  at += text.size() + 1;
  return text;
}

TEST(WinResources, DialogTemplateAndLanguage) {
  const WORD prc = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
  ASSERT_EQ(prc, kLanguageChinesePrc);
  HMODULE module = GetModuleHandleW(nullptr);
  // Strings are stored in blocks of 16: block n + 1 holds 16 n ... 16 n + 15.
  for (int number : {129, 145, 238, 254})
    EXPECT_NE(FindResourceExW(module, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(number / 16 + 1), prc), nullptr) << number;
  EXPECT_NE(FindResourceExW(module, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(IDD_UPDATE_DIALOG), prc), nullptr);
  EXPECT_NE(FindResourceExW(module, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(IDI_APPLICATION_ICON), prc), nullptr);

  // The extended template's head: styles, size, caption and font, as the
  // system reads them (a live window may show another font where this one
  // is missing).
  const std::string bytes = ResourceBytes(MAKEINTRESOURCEW(IDD_UPDATE_DIALOG), MAKEINTRESOURCEW(5));
  ASSERT_GT(bytes.size(), 26u);
  const auto* head = reinterpret_cast<const WORD*>(bytes.data());
  EXPECT_EQ(head[0], 1);       // dlgVer
  EXPECT_EQ(head[1], 0xFFFF);  // an extended template
  DWORD exStyle, style;
  std::memcpy(&exStyle, bytes.data() + 8, 4);
  std::memcpy(&style, bytes.data() + 12, 4);
  EXPECT_EQ(style, static_cast<DWORD>(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU));
  EXPECT_EQ(exStyle, static_cast<DWORD>(WS_EX_APPWINDOW));
  EXPECT_EQ(head[8], 14);  // controls: the thirteen and the status line
  EXPECT_EQ(head[11], 483);
  EXPECT_EQ(head[12], 188);
  const auto* at = reinterpret_cast<const wchar_t*>(bytes.data() + 26);
  EXPECT_EQ(TemplateField(at), L"");  // no menu
  EXPECT_EQ(TemplateField(at), L"");  // the dialog class
  EXPECT_EQ(TemplateField(at), L"s");
  const auto* font = reinterpret_cast<const BYTE*>(at);
  EXPECT_EQ(font[0] | font[1] << 8, 9);    // points
  EXPECT_EQ(font[2] | font[3] << 8, 400);  // weight
  EXPECT_EQ(font[4], 0);                   // not italic
  EXPECT_EQ(font[5], 1);                   // default character set
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(font + 6)), L"\u5B8B\u4F53");  // 宋体
}

TEST(WinResources, IconManifestAndVersion) {
  for (int size : {16, 24, 32, 48, 256}) {
    SCOPED_TRACE(size);
    HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APPLICATION_ICON), IMAGE_ICON, size,
                             size, 0);
    ASSERT_NE(icon, nullptr);
    DestroyIcon(static_cast<HICON>(icon));
  }
  // The icon group lists 13 images: three colour depths at four sizes, and 256.
  const std::string group = ResourceBytes(MAKEINTRESOURCEW(IDI_APPLICATION_ICON), MAKEINTRESOURCEW(14));
  ASSERT_GE(group.size(), 6u);
  EXPECT_EQ(static_cast<unsigned char>(group[4]), 13);

  const std::string manifest = ResourceBytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos);
  EXPECT_NE(manifest.find("<dpiAware"), std::string::npos);
  EXPECT_EQ(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);

  const std::string version = ResourceBytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));
  const std::size_t fixed = version.find("\xBD\x04\xEF\xFE");  // VS_FIXEDFILEINFO's signature
  ASSERT_NE(fixed, std::string::npos);
  VS_FIXEDFILEINFO info;
  std::memcpy(&info, version.data() + fixed, sizeof info);
  // The project's version of record, as major.minor.patch.0.
  constexpr DWORD kHigh = (ZARVO_VERSION_MAJOR << 16) | ZARVO_VERSION_MINOR;
  constexpr DWORD kLow = ZARVO_VERSION_PATCH << 16;
  EXPECT_EQ(info.dwFileVersionMS, kHigh);
  EXPECT_EQ(info.dwFileVersionLS, kLow);
  EXPECT_EQ(info.dwProductVersionMS, kHigh);
  EXPECT_EQ(info.dwProductVersionLS, kLow);
  // The version text of the string block: the same version, in UTF-16.
  const std::wstring text = std::wstring(L"FileVersion") + L'\0';
  const std::size_t at = version.find(std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
  ASSERT_NE(at, std::string::npos);
  const std::size_t value = (at + text.size() * 2 + 3) & ~std::size_t{3};  // values start on 32-bit bounds
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t*>(version.data() + value)), L"" ZARVO_VERSION);
}

}  // namespace
}  // namespace zarvo
