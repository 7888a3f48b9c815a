#include <algorithm>

#include "app/UpdateDlg.h"
#include "cli/Commands.h"
#include "cli/ControllerReport.h"
#include "cli/ImageReport.h"
#include "cli/Session.h"
#include "cli/TerminalWindow.h"
#include "ui/Texts.h"

namespace zarvo::cli {
namespace {

class CNoFileChooser final : public IFileChooser {
 public:
  std::string ChooseFile(const std::string&, const std::string&) override { return {}; }
};

// The image a controller of this identity takes, known before anything is
// sent: an empty text when it may go on.
std::string ImageMismatch(DeviceKind kind, const qv_firmware_header& header, std::uint32_t loaderProductCode) {
  const bool wantsUfw = kind == DeviceKind::A || kind == DeviceKind::U;
  if (wantsUfw && !header.IsUfwImage()) return "this controller takes UFW images only";
  if (!wantsUfw && header.IsUfwImage()) return "this controller takes loader images only, not a UFW image";
  const DeviceMode mode = IdentityOf(kind).mode;
  if (mode == DeviceMode::Loader && header.pid != loaderProductCode) {
    char text[96];
    std::snprintf(text, sizeof text, "image made for product 0x%04X, the loader is 0x%04X", header.pid,
                  loaderProductCode);
    return text;
  }
  return {};
}

int ExitCodeOf(const RunResult& result) {
  switch (result.end) {
    case RunEnd::Success: return kExitOk;
    case RunEnd::ImageRefused:
    case RunEnd::NoImage: return kExitImageRefused;
    case RunEnd::NotReturned: return kExitNotReturned;
    case RunEnd::ControllerFailed:
    case RunEnd::Stopped: return kExitControllerFailed;
  }
  return kExitControllerFailed;
}

int Finish(COutput& output, const RunResult& result) {
  if (output.Json()) {
    nlohmann::json event{{"ok", result.Ok()}};
    if (!result.Ok()) event["reason"] = result.reason;
    output.Event("result", event);
  } else if (result.Ok()) {
    output.Out() << "update finished successfully\n";
  } else {
    output.Text() << "update failed: " << result.reason << '\n';
  }
  return ExitCodeOf(result);
}

}  // namespace

int RunUpdate(const std::string& imagePath, const CommonOptions& common, CliEnvironment& env, COutput& output) {
  const auto image = InspectImageFile(imagePath);
  if (!image) {
    output.Err() << "zarvo-update: cannot read " << imagePath << '\n';
    if (output.Json()) output.Event("result", {{"ok", false}, {"reason", "cannot read " + imagePath}});
    return kExitCannotRead;
  }
  if (output.Json())
    output.Event("image", image->ToJson());
  else
    output.Out() << image->ToText();
  if (!image->problems.empty()) return Finish(output, {RunEnd::ImageRefused, "image refused: " + image->problems.front()});

  int exitCode = kExitOk;
  auto session = OpenSession(common, env, output, exitCode);
  if (!session) return exitCode;

  CTerminalWindow window(output);
  if (session->sim) {
    const std::string handEntryText = LoadUiText(kTextEnterLoaderByHand);
    window.onMessage = [&session, handEntryText](const std::string& text) {
      if (text == handEntryText) session->sim->UserAskedToEnterLoader();
    };
  }
  CNoFileChooser chooser;
  CUpdateDlg dlg(*session->backend, *session->clock, window, chooser, &window);
  dlg.Channel().m_OnlyPath = common.devicePath;
  dlg.OnInitDialog();
  // After a switch the controller comes back at another path: any known one will do.
  dlg.Channel().m_OnlyPath.clear();
  const auto kind = dlg.State().DeviceKind.Current();
  if (!kind) {
    Finish(output, {RunEnd::ControllerFailed, "no known controller is attached"});
    return kExitNoController;
  }
  const ControllerReport controller = DescribeController(dlg, window.DeviceVersionText());
  if (output.Json())
    output.Event("controller", controller.ToJson());
  else
    output.Out() << controller.ToText();

  const std::string mismatch = ImageMismatch(*kind, image->header, dlg.State().loaderProductCode);
  if (!mismatch.empty()) return Finish(output, {RunEnd::ImageRefused, "image refused: " + mismatch});
  if (!dlg.OpenImage(imagePath)) {
    output.Err() << "zarvo-update: cannot read " << imagePath << '\n';
    return kExitCannotRead;
  }

  window.StartShowingProgress();
  dlg.OnUpdate();
  IDeviceMonitor* monitor = dlg.Channel().Notifications();
  IClock& clock = *session->clock;
  for (;;) {
    if (dlg.WorkerRunning()) {
      dlg.WaitForWorker();
      continue;
    }
    if (const auto result = window.Result()) return Finish(output, *result);
    const auto deadline = dlg.NextDeadline();
    if (!deadline) return Finish(output, {RunEnd::ControllerFailed, "the update ended without a result"});
    // Wait for the controller to come back, never past the dialog's deadline.
    const Millis now = clock.Now();
    const auto wait = static_cast<std::uint32_t>(std::min<Millis>(100, *deadline > now ? *deadline - now : 0));
    if (monitor) {
      dlg.OnDeviceEvents(monitor->TakeEvents(wait));
    } else {
      clock.SleepFor(wait);
      dlg.OnDeviceChange(DeviceEvent::TreeChanged);
    }
    dlg.OnTimer();
  }
}

}  // namespace zarvo::cli
