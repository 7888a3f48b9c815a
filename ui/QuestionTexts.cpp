/*
 * Builds the sentences for questions and notes beside a run, with codes and counts set into them.
 * Each function asks UiLanguage anew and returns a finished string; showing it and acting on the
 * answer is left to the caller.
 */
#include "ui/QuestionTexts.h"

#include "ui/Texts.h"
#include "wire/HexText.h"

namespace zarvo {
namespace {

bool Chinese() { return UiLanguage() == kLanguageChinesePrc; }

}  // namespace

std::string LoadStopQuestion() {
  return Chinese() ? "正在写入固件。是否立即停止？手柄将停留在升级模式，可以再次运行同一升级。"
                   : "The firmware is being written. Stop now? The controller will stay in its update mode and the "
                     "same update can be run again.";
}

std::string UsualCodeQuestion(std::uint32_t imageCode, std::uint32_t usualCode) {
  // Formatted ahead of the language branch, so both texts show the codes alike.
  const std::string image = Hex(imageCode, 4);
  const std::string usual = Hex(usualCode, 4);
  if (Chinese())
    return "该固件文件适用于产品 " + image + "，而此手柄的升级模式通常报告 " + usual +
           "。\n\n有些手柄的升级模式报告其他代码。升级模式会自行检查：代码不符时不写入任何数据，"
           "手柄将停留在升级模式。\n\n是否将手柄切换到升级模式并写入此固件？";
  return "This firmware image is made for product " + image + ", but the update mode of this controller usually reports " +
         usual +
         ".\n\nSome controllers report another code. The update mode checks it itself: if it does not match, nothing "
         "is written and the controller stays in its update mode.\n\nSwitch the controller to its update mode and "
         "write this image?";
}

std::string WaitingForLoaderText(unsigned secondsLeft) {
  // The unit "s" spares the English text a plural: 1 s and 20 s read alike.
  const std::string seconds = std::to_string(secondsLeft);
  return Chinese() ? "正在等待手柄进入升级模式，剩余 " + seconds + " 秒"
                   : "waiting for the controller in its update mode, " + seconds + " s left";
}

std::string BytesAfterImageNotice(std::uint64_t count) {
  const std::string n = std::to_string(count);
  if (Chinese()) return "文件中固件之后还有 " + n + " 个字节，这些字节不会被写入。";
  // Only 1 takes the singular; 0 gives "0 bytes after the image are not written."
  return n + (count == 1 ? " byte after the image is not written." : " bytes after the image are not written.");
}

}  // namespace zarvo
