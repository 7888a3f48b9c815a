/*
 * Turns a failure into the text a user reads, in Chinese or English. Sentences are kept as pairs,
 * and Pick takes the half that UiLanguage calls for at the moment of the call, so no language is
 * stored here. FailureMessage joins its pieces in a fixed order: the heading from the string
 * table, the reason from kReasons, then up to two additions. AccessDeniedMessage stands apart and
 * builds its text around a path.
 */
#include "ui/FailureTexts.h"

#include <array>
#include <string_view>

#include "ui/Texts.h"

namespace zarvo {
namespace {

constexpr int kTextFailure = 7;

struct Bilingual {
  std::string_view chinese;
  std::string_view english;
};

// Indexed by the value of FailureReason, so the order must be the enum's: Gone is 14 and finds the
// fifteenth pair. A pair missing at the end would still compile and give an empty sentence.
constexpr std::array<Bilingual, 18> kReasons{{
    {"该文件太短，不是固件文件。", "The file is too short to be a firmware image."},
    {"固件文件中没有数据。", "The firmware image holds no data."},
    {"文件大小与文件头不符：文件已损坏或不完整。",
     "The file's size does not match its header: it is damaged or incomplete."},
    {"此手柄只接受 UFW 固件文件。", "This controller takes UFW firmware images only."},
    {"此手柄不接受 UFW 固件文件。", "This controller does not take UFW firmware images."},
    {"该固件文件适用于其他型号的手柄。", "The firmware image is made for another controller."},
    {"手柄的升级模式无法接受该固件文件。", "The controller's loader cannot take this firmware image."},
    {"固件文件的擦除范围与写入范围不符。", "The firmware image erases another range than the one it writes."},
    {"无法读取固件文件。", "The firmware file could not be read."},
    {"固件文件在写入过程中被修改。", "The firmware file changed while it was being written."},
    {"手柄没有响应。", "The controller stopped answering."},
    {"手柄拒绝了数据。", "The controller refused the data."},
    {"手柄返回了意外的应答。", "The controller gave an unexpected answer."},
    {"手柄对写入数据的校验失败。", "The controller's check of the written data failed."},
    {"更新过程中手柄被拔出。", "The controller was unplugged during the update."},
    {"手柄没有进入升级模式。", "The controller did not come back in its update mode."},
    {"无法连接手柄。", "The controller cannot be reached."},
    {"另一个程序正在更新此手柄。", "Another program is updating this controller."},
}};

constexpr Bilingual kBusy{"正被其他程序使用", "in use by another program"};

// What the string table holds as text 16 is English in both languages and
// hard to read; the box says it in the user's language.
constexpr Bilingual kResetHint{"如果手柄没有响应，请按住 START 键 8 秒重置手柄，然后再次升级。",
                               "If the controller does not respond, hold START for 8 seconds to reset it, "
                               "then run the update again."};

constexpr Bilingual kNothingWritten{"未向手柄写入任何数据。", "Nothing was written to the controller."};

bool Chinese() { return UiLanguage() == kLanguageChinesePrc; }

std::string Pick(const Bilingual& text) { return std::string(Chinese() ? text.chinese : text.english); }

// The refusals after which the box adds that nothing was written. FileProblem and FileChanged are
// not among them, since a file can also fail once chunks have gone out. A new reason belongs here
// only if it ends a run before the erase.
bool IsImageRefusal(FailureReason reason) {
  return reason == FailureReason::ImageShortFile || reason == FailureReason::ImageEmpty ||
         reason == FailureReason::ImageSizeMismatch || reason == FailureReason::ImageNotUfw ||
         reason == FailureReason::ImageNotLoader || reason == FailureReason::ImageWrongProduct ||
         reason == FailureReason::ImageLayoutUnfit || reason == FailureReason::ImageEraseMismatch;
}

}  // namespace

std::string LoadBusyText() { return Pick(kBusy); }

std::string LoadResetHint() { return Pick(kResetHint); }

// The index is not range-checked: reason must be one of the enum's values.
std::string LoadFailureReason(FailureReason reason) { return Pick(kReasons[static_cast<std::size_t>(reason)]); }

std::string FailureMessage(FailureReason reason, bool leftInLoader) {
  std::string text = LoadUiText(kTextFailure) + "\n\n" + LoadFailureReason(reason);
  // Chinese sentences end in a full-width stop and take no space between them; English ones need
  // it.
  if (IsImageRefusal(reason)) text += (Chinese() ? "" : " ") + Pick(kNothingWritten);
  if (leftInLoader) text += "\n\n" + LoadResetHint();
  return text;
}

std::string AccessDeniedMessage(const std::string& path, const std::string& udevRule) {
  // With no rule to name, the text points to another program instead of missing rights.
  if (udevRule.empty()) {
    return Chinese() ? "已连接手柄（" + path + "），但无法打开：可能有其他程序正在使用它。"
                     : "A controller is attached (" + path + "), but it cannot be opened: another program may be using it.";
  }
  // The same in both languages and placed last, so the leading blank line sets the commands apart.
  const std::string commands = "\n\nsudo udevadm control --reload\nsudo udevadm trigger";
  if (Chinese())
    return "已连接手柄（" + path + "），但当前用户无权打开它。\n\n请将 udev 规则 " + udevRule +
           " 安装到 /usr/lib/udev/rules.d 或 /etc/udev/rules.d，重新加载规则后重新插入手柄：" + commands;
  return "A controller is attached (" + path + "), but this user may not open it.\n\nInstall the udev rule " + udevRule +
         " in /usr/lib/udev/rules.d or /etc/udev/rules.d, reload the rules and plug the controller in again:" + commands;
}

}  // namespace zarvo
