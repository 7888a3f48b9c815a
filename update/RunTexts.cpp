#include "update/RunTexts.h"

#include "ui/Texts.h"
#include "wire/HexText.h"

namespace zarvo {
namespace {

bool Chinese() { return UiLanguage() == kLanguageChinesePrc; }

}  // namespace

std::string RunStatusText(RunState state, int percent, unsigned secondsLeft) {
  const bool zh = Chinese();
  const std::string seconds = std::to_string(secondsLeft);
  switch (state) {
    case RunState::Idle: return {};
    case RunState::Checking: return zh ? "正在检查固件" : "Checking the image";
    case RunState::Switching: return zh ? "正在请求手柄进入升级模式" : "Asking the controller into its update mode";
    case RunState::Waiting:
      return zh ? "正在等待手柄进入升级模式，剩余 " + seconds + " 秒"
                : "Waiting for the controller in its update mode: " + seconds + " s left";
    case RunState::Erasing: return zh ? "正在擦除，请勿拔出手柄" : "Erasing; do not unplug the controller";
    case RunState::Writing:
      return zh ? "正在写入 " + std::to_string(percent) + "%，请勿拔出手柄"
                : "Writing " + std::to_string(percent) + " %; do not unplug the controller";
    case RunState::Verifying: return zh ? "正在校验写入的数据" : "Checking what was written";
    case RunState::Finishing: return zh ? "正在完成升级" : "Finishing the update";
    case RunState::Restarting:
      return zh ? "正在等待手柄重新启动，剩余 " + seconds + " 秒"
                : "Waiting for the controller to restart: " + seconds + " s left";
    case RunState::Confirming: return zh ? "正在读取手柄的版本" : "Asking the controller its version";
    case RunState::Confirmed: return zh ? "已确认" : "Confirmed";
    case RunState::NotConfirmed: return zh ? "已写入，未确认" : "Written; not confirmed";
    case RunState::Refused: return zh ? "未升级：固件不适用于此手柄" : "Not updated: the image does not fit this controller";
    case RunState::Failed: return zh ? "升级失败" : "The update failed";
    case RunState::Stopped: return zh ? "已停止" : "Stopped";
  }
  return {};
}

std::string RetryStatusText(const RunRetry& retry) {
  const std::string chunk = std::to_string(retry.chunk);
  const std::string attempt = std::to_string(retry.attempt);
  const std::string attempts = std::to_string(retry.attempts);
  if (Chinese()) return "数据块 " + chunk + " 未确认，正在重试（第 " + attempt + " 次，共 " + attempts + " 次）";
  return "Chunk " + chunk + " not confirmed, trying again (" + attempt + " of " + attempts + ")";
}

std::string HoldsText(ControllerHolds holds) {
  const bool zh = Chinese();
  switch (holds) {
    case ControllerHolds::Unchanged: return zh ? "手柄未被改动。" : "The controller is unchanged.";
    case ControllerHolds::LoaderIntact:
      return zh ? "手柄停留在升级模式，固件未被擦除。" : "The controller waits in its update mode; nothing was erased.";
    case ControllerHolds::LoaderErased:
      return zh ? "手柄停留在升级模式，固件已被擦除：请再次升级。"
                : "The controller waits in its update mode with its firmware erased: update it again.";
    case ControllerHolds::NewImage: return zh ? "手柄运行新固件。" : "The controller runs the new firmware.";
    case ControllerHolds::Unknown:
      return zh ? "手柄的状态未知：请重新插入后再次查看。" : "The controller's state is unknown: plug it in again and look.";
  }
  return {};
}

std::string EndStatusText(const RunResult& result) {
  const bool zh = Chinese();
  switch (result.end) {
    case RunEnd::Success:
      return zh ? "已确认：手柄报告版本 " + result.versionAfter
                : "Confirmed: the controller reports " + result.versionAfter;
    case RunEnd::NotConfirmed:
      if (result.unconfirmed == RunResult::Unconfirmed::BackInLoader)
        return zh ? "已写入，未确认：手柄重新启动后处于升级模式" : "Written; not confirmed: it came back in its update mode";
      if (result.unconfirmed == RunResult::Unconfirmed::NoVersion)
        return zh ? "已写入，未确认：手柄未报告版本" : "Written; not confirmed: it did not report its version";
      if (result.versionAfter.empty())
        return zh ? "已写入，未确认：手柄未在 " + std::to_string(kConfirmDeadline / 1000) + " 秒内重新连接"
                  : "Written; not confirmed: it did not come back within " + std::to_string(kConfirmDeadline / 1000) + " s";
      return zh ? "已写入，未确认：手柄报告版本 " + result.versionAfter
                : "Written; not confirmed: it reports " + result.versionAfter;
    default: break;
  }
  return RunStatusText(EndStateOf(result), 0, 0) + (Chinese() ? "。" : ". ") + HoldsText(result.holds);
}

std::string VersionBoxText(ControllerHolds holds, bool present) {
  const bool zh = Chinese();
  if (!present) return zh ? "未连接" : "not connected";
  if (holds == ControllerHolds::LoaderIntact || holds == ControllerHolds::LoaderErased)
    return zh ? "处于升级模式" : "in its update mode";
  return {};
}

std::string FailureDetails(const RunResult& result) {
  std::string details;
  for (std::size_t i = 0; i < result.chain.size(); ++i)
    details += (i == 0 ? "" : std::string(2 * i, ' ') + "\u2190 ") + result.chain[i] + "\n";
  if (result.chain.empty() && !result.reason.empty()) details += result.reason + "\n";
  if (!result.systemReason.empty()) details += (Chinese() ? "系统：" : "System: ") + result.systemReason + "\n";
  // A controller that came back and answered is not of unknown state: it
  // runs what reports that version.
  if (result.end == RunEnd::NotConfirmed && !result.versionAfter.empty())
    details += Chinese() ? "手柄已重新连接，报告版本 " + result.versionAfter + "：请再次升级。"
                         : "The controller came back and reports " + result.versionAfter + ": update it again.";
  else
    details += HoldsText(result.holds);
  details += (Chinese() ? "\n代码：" : "\nCode: ") + std::string(RunEndCode(result.end));
  return details;
}

}  // namespace zarvo
