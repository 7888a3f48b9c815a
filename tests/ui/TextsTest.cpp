/*
 * Checks which language the locale settings select and which texts then come out: Chinese for
 * mainland China's locales, English for the others tried. One test goes through the displayed
 * texts under several locales, two cover the choice of language from the environment and from a
 * single locale name, and the last reads string table entries directly by number.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/LocaleScope.h"
#include "ui/Texts.h"

namespace zarvo {
namespace {

TEST(Texts, TextsInBothLanguages) {
  struct Row {
    const char* locale;
    const char* fileType;
    const char* success;
  };
  const Row rows[] = {
      {"zh_CN.UTF-8", "文件类型中显示的内容", "升级成功。"},
      {"en_US.UTF-8", "File type", "Updated successful!"},
      {"zh_TW.UTF-8", "File type", "Updated successful!"},
      {nullptr, "File type", "Updated successful!"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.locale ? r.locale : "(unset)");
    CLocaleScope scope(r.locale);
    EXPECT_EQ(LoadUiText(kTextFileType), r.fileType);
    EXPECT_EQ(FrameSuccessText(LoadUiText(kTextChunkedSuccess)), std::string("\n ") + r.success + " \n");
    EXPECT_EQ(LoadUiText(kTextTitle), "Zarvo v1.02");
    // This message is a constant, so it is expected in Chinese under the English locales too.
    EXPECT_EQ(kNoImageMessage, "请选择升级文件");
    // Numbers that have no text, negative ones included, give an empty string.
    EXPECT_EQ(LoadUiText(17), "");
    EXPECT_EQ(LoadUiText(-1), "");
  }
}

TEST(Texts, LanguageIsReadAfreshAndTheFirstVariableThatNamesOneDecides) {
  CLocaleScope scope("en_GB.UTF-8");
  EXPECT_EQ(UserUiLanguage(), 1033u);
  setenv("LC_MESSAGES", "zh_CN.GB18030", 1);
  EXPECT_EQ(UserUiLanguage(), kLanguageChinesePrc);
  // LANGUAGE outranks LC_MESSAGES and may hold a list; its first entry decides, so the zh_CN
  // behind it has no effect.
  setenv("LANGUAGE", "en_US:zh_CN", 1);
  EXPECT_EQ(UserUiLanguage(), 1033u);
  setenv("LANGUAGE", "", 1);
  setenv("LC_ALL", "C", 1);  // names no language: the next variable decides
  // The empty LANGUAGE and the "C" in LC_ALL are both passed over, which leaves the zh_CN.GB18030
  // still set in LC_MESSAGES.
  EXPECT_EQ(UserUiLanguage(), kLanguageChinesePrc);
}

TEST(Texts, LocaleNames) {
  // Codeset, modifier, script and a hyphen for the underscore make no difference, but the region
  // must be exactly CN: "zh" alone and "zh_CNX" both give 1033.
  const std::pair<const char*, unsigned> rows[] = {
      {"zh_CN", 2052},     {"zh_CN.UTF-8", 2052}, {"zh_CN@pinyin", 2052}, {"zh-CN", 2052},
      {"zh_Hans_CN", 2052}, {"zh_TW", 1033},       {"zh_HK.UTF-8", 1033}, {"zh_SG", 1033},
      {"zh", 1033},        {"en_US", 1033},       {"zh_CNX", 1033},
  };
  for (const auto& [locale, language] : rows) EXPECT_EQ(LanguageOfLocale(locale), language) << locale;
}

TEST(Texts, InstructionTextKeepsItsBlanksAndLineBreaks) {
  // An entry's number is a base plus the text's number: 238 for the English texts, 129 for the
  // Chinese ones. No locale is set here, since the number alone picks the language.
  const std::string english = LoadStringTableEntry(238 + kTextEnterLoaderByHand);
  EXPECT_NE(english.find("power on            controller,LED"), std::string::npos);
  EXPECT_NE(english.find("firmware     file."), std::string::npos);
  EXPECT_NE(english.find("\r\n\r\n2. Connect to PC via USB cable.\r\n\r\n3. Click \"USB Update\""), std::string::npos);
  EXPECT_EQ(english, LoadStringTableEntry(238 + 13));
  EXPECT_EQ(LoadStringTableEntry(129 + 14).substr(0, 3), "1. ");
  EXPECT_EQ(LoadStringTableEntry(129 + 2), "正在更新固件,是否立即停止？");
}

}  // namespace
}  // namespace zarvo
