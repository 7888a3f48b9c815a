#pragma once
// The texts that follow the user's language: 17 texts, each in Simplified
// Chinese (string 129 + N) and English (string 238 + N), and the fixed texts.
#include <string>
#include <string_view>

namespace zarvo {

inline constexpr int kTextTitle = 6;
inline constexpr int kTextFileType = 3;
inline constexpr int kTextChunkedSuccess = 4;
inline constexpr int kTextEnterLoaderByHand = 14;
inline constexpr unsigned kLanguageChinesePrc = 2052;

// Stored as Unicode, so it reads the same on every system; Chinese whatever
// the language.
inline constexpr std::string_view kNoImageMessage = "请选择升级文件";
inline constexpr std::string_view kBlockSuccessMessage = "Updated successful!";
inline constexpr std::string_view kFilterSuffix = "(*.dat)|*.dat||";

// Where LoadUiText finds the user's language and the string-table entries.
// By default: the locale variables and the table built into the core. The
// Windows programs take the language from the system and the entries from
// the string table of their own resources.
struct UiTextSource {
  unsigned (*language)() = nullptr;
  std::string (*entry)(int stringNumber) = nullptr;
};
void SetUiTextSource(UiTextSource source);

// The language LoadUiText uses: 2052 or another identifier.
unsigned UiLanguage();
// Text N (0..16) in the user's language, read afresh at every call; empty
// when there is no such text.
std::string LoadUiText(int number);
// The string-table entry (129..145 Chinese, 238..254 English); empty if none.
std::string LoadStringTableEntry(int stringNumber);
// The user's UI language as a language identifier: 2052 for Chinese as used
// in the People's Republic, 1033 for everything else.
unsigned UserUiLanguage();
// The language that a POSIX locale name selects ("zh_CN.UTF-8", "zh-CN", ...).
unsigned LanguageOfLocale(std::string_view locale);
// "\n %s \n" around a text: the frame of the chunked update's success message.
std::string FrameSuccessText(const std::string& text);

}  // namespace zarvo
