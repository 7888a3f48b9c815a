/*
 * Finds a text by its number and the user's language. LoadUiText asks the current language source,
 * turns the text number into a string-table number and hands that to the current entry source.
 * Both sources are function pointers shared by the whole process; until SetUiTextSource changes
 * them, the language comes from the locale variables and the entries from the two arrays here.
 */
#include "ui/Texts.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cstdlib>

namespace zarvo {
namespace {

constexpr int kChineseBase = 129;
constexpr int kEnglishBase = 238;
constexpr int kTextCount = 17;

constexpr std::string_view kEnglishInstructions =
    "1. Press and hold L1+R1+START to power on            controller,LED on the top will blink in red.\r\n\r\n"
    "2. Connect to PC via USB cable.\r\n\r\n"
    "3. Click \"USB Update\" button and select firmware     file.";

// Position N holds text N, so this array and kEnglish must keep the same order: callers ask by
// fixed numbers, such as 6 for the title.
constexpr std::array<std::string_view, kTextCount> kChinese = {
    "搜索",
    "更新",
    "正在更新固件,是否立即停止？",
    "文件类型中显示的内容",
    "升级成功。",
    "升级新固件",
    "Zarvo v1.02",
    "固件更新失败",
    "正在搜索蓝牙设备",
    "警告",
    "打开蓝牙设备错误",
    "固件更新失败,请将手柄工作在 BOOT 模式",
    "升级",
    "请升级到最新版本",
    "1. 按住 L1+R1+START 开机，电源指示灯闪烁。\r\n\r\n2. 插入USB线。\r\n\r\n3. 点击USB升级按钮，选择升级文件升级。",
    "当前版本为",
    "* If anything wrong. Hold START 8 seconds can reset controller. You can try to update firmware again",
};

constexpr std::array<std::string_view, kTextCount> kEnglish = {
    "Search",
    "Update",
    "The new firmware is updating,and it is turned off",
    "File type",
    "Updated successful!",
    "New firmware",
    "Zarvo v1.02",
    "Firmware update failure",
    "Searching for Bluetooth devices",
    "warning",
    "Open bluetooth error",
    "Firmware update failure, please handle work in BOOT mode",
    "Update",
    kEnglishInstructions,
    kEnglishInstructions,
    "and current is",
    "* If anything wrong. Hold START 8 seconds can reset controller. You can try to update firmware again",
};

// The prefix must be given in lower case, since only the locale's letters are folded. The cast
// keeps bytes above 127 from reaching tolower as negative values, for which it is undefined.
bool StartsWithLanguage(std::string_view locale, std::string_view prefix) {
  if (locale.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(locale[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

unsigned LanguageOfLocale(std::string_view locale) {
  // Drop the encoding and the modifier: "zh_CN.UTF-8@pinyin" -> "zh_CN".
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (!StartsWithLanguage(locale, "zh")) return 1033;
  locale.remove_prefix(2);
  if (locale.empty()) return 1033;
  if (locale[0] != '_' && locale[0] != '-') return 1033;
  locale.remove_prefix(1);
  // zh_CN, zh-CN and the script form zh_Hans_CN; zh_TW, zh_HK, zh_SG select English.
  if (StartsWithLanguage(locale, "hans_") || StartsWithLanguage(locale, "hans-")) locale.remove_prefix(5);
  // The size test rejects anything after the country. "zh_Hans_CN.UTF-8" shrinks to "zh_Hans_CN",
  // "Hans_CN" and "CN", which gives 2052; a bare "zh" has already left with 1033.
  return StartsWithLanguage(locale, "cn") && locale.size() == 2 ? kLanguageChinesePrc : 1033;
}

unsigned UserUiLanguage() {
  // The first variable that names a language decides. LANGUAGE is a colon
  // list whose first entry counts.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string_view v(value);
    v = v.substr(0, v.find(':'));
    // An empty first entry, "C" or "POSIX" names no language, so the next variable is asked.
    // "zh_CN:en" is cut to "zh_CN" and decides at once.
    if (v.empty() || v == "C" || v == "POSIX") continue;
    return LanguageOfLocale(v);
  }
  return 1033;
}

std::string LoadStringTableEntry(int stringNumber) {
  if (stringNumber >= kChineseBase && stringNumber < kChineseBase + kTextCount)
    return std::string(kChinese[static_cast<std::size_t>(stringNumber - kChineseBase)]);
  if (stringNumber >= kEnglishBase && stringNumber < kEnglishBase + kTextCount)
    return std::string(kEnglish[static_cast<std::size_t>(stringNumber - kEnglishBase)]);
  return {};
}

namespace {
std::atomic<unsigned (*)()> g_Language{&UserUiLanguage};
std::atomic<std::string (*)(int)> g_Entry{&LoadStringTableEntry};
}  // namespace

// A null member selects the built-in default, so passing an empty UiTextSource restores both.
void SetUiTextSource(UiTextSource source) {
  g_Language = source.language ? source.language : &UserUiLanguage;
  g_Entry = source.entry ? source.entry : &LoadStringTableEntry;
}

unsigned UiLanguage() { return g_Language.load()(); }

std::string LoadUiText(int number) {
  const int base = UiLanguage() == kLanguageChinesePrc ? kChineseBase : kEnglishBase;
  // Checked before the base is added, because a wrong number could land in the other language's
  // range: -100 in English would ask for entry 138, a Chinese one. Text 6 becomes 135 or 244.
  if (number < 0 || number >= kTextCount) return {};
  return g_Entry.load()(base + number);
}

std::string FrameSuccessText(const std::string& text) { return "\n " + text + " \n"; }

}  // namespace zarvo
