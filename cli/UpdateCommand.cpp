#include <algorithm>
#include <optional>
#include <set>

#include "app/UpdateDlg.h"
#include "cli/Commands.h"
#include "cli/ControllerReport.h"
#include "cli/ImageReport.h"
#include "cli/Session.h"
#include "cli/TerminalWindow.h"
#include "ui/Texts.h"
#include "wire/HexText.h"

namespace zarvo::cli {
namespace {

// The image a controller of this identity takes, known before anything is
// sent: an empty text when it may go on.
std::string ImageMismatch(DeviceKind kind, const qv_firmware_header& header, std::uint32_t loaderProductCode) {
  const bool wantsUfw = kind == DeviceKind::A || kind == DeviceKind::U;
  if (wantsUfw && !header.IsUfwImage()) return "this controller takes UFW images only";
  if (!wantsUfw && header.IsUfwImage()) return "this controller takes loader images only, not a UFW image";
  const DeviceMode mode = IdentityOf(kind).mode;
  if (mode == DeviceMode::Loader && header.pid != loaderProductCode)
    return "image made for product " + Hex(header.pid, 4) + ", the loader is " + Hex(loaderProductCode, 4);
  return {};
}

// The product code that the loader of an application-mode controller usually
// reports. Its loader may report another one (0x4108 among them), so an image
// for another product is only a warning before the switch.
std::optional<std::uint32_t> UsualLoaderCode(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::B: return 0x4102;
    case DeviceKind::E: return 0x4104;
    case DeviceKind::F: return 0x4105;
    default: return std::nullopt;
  }
}

// Every other controller attached now: after a switch, only the one being
// updated may be found again, at whatever path it comes back.
std::set<std::string> OtherControllers(IHidBackend& backend, const std::string& chosenPath) {
  std::set<std::string> others;
  for (const HidInterfaceInfo& info : backend.Enumerate())
    if (MatchIdentity(info.vendorId, info.productId) && info.path != chosenPath) others.insert(info.path);
  return others;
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

int CannotRead(COutput& output, const std::string& path) {
  output.Err() << "zarvo-update: cannot read " << path << '\n';
  if (output.Json()) output.Event("result", {{"ok", false}, {"reason", "cannot read " + path}});
  return kExitCannotRead;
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
    return CannotRead(output, imagePath);
  }
  if (output.Json())
    output.Event("image", image->ToJson());
  else
    output.Out() << image->ToText();
  if (!image->problems.empty()) return Finish(output, {RunEnd::ImageRefused, "image refused: " + image->problems.front()});

  auto session = OpenSession(common, env);

  CTerminalWindow window(output);
  if (session->sim) {
    const std::string handEntryText = LoadUiText(kTextEnterLoaderByHand);
    window.onMessage = [&session, handEntryText](const std::string& text) {
      if (text == handEntryText) session->sim->User().AskedToEnterLoader();
    };
  }
  CNoFileChooser chooser;
  CUpdateDlg dlg(*session->backend, *session->clock, window, chooser, &window);
  dlg.Channel().m_OnlyPath = common.devicePath;
  dlg.OnInitDialog();
  const auto kind = dlg.State().DeviceKind.Current();
  if (!kind) {
    // A controller that is there but cannot be opened is most often a
    // missing udev rule: say so rather than that there is none.
    const std::string& skipped = dlg.Channel().m_SkippedReason;
    Finish(output, {RunEnd::ControllerFailed,
                    skipped.empty() ? "no known controller is attached" : "cannot open " + skipped});
    return kExitNoController;
  }
  // After a switch the controller comes back at another path; the others
  // attached now are not it.
  dlg.Channel().m_OnlyPath.clear();
  dlg.Channel().m_ExcludedPaths = OtherControllers(*session->backend, dlg.Channel().m_DevicePath);
  const ControllerReport controller = DescribeController(dlg, window.DeviceVersionText());
  if (output.Json())
    output.Event("controller", controller.ToJson());
  else
    output.Out() << controller.ToText();

  const std::string mismatch = ImageMismatch(*kind, image->header, dlg.State().loaderProductCode);
  if (!mismatch.empty()) return Finish(output, {RunEnd::ImageRefused, "image refused: " + mismatch});
  const auto usualCode = UsualLoaderCode(*kind);
  const bool switches = IdentityOf(*kind).mode == DeviceMode::Application;
  if (usualCode && image->header.pid != *usualCode)
    window.OnState("warning: the image is made for product " + Hex(image->header.pid, 4) + "; the loader of a " +
                   std::string(IdentityOf(*kind).name) + " controller usually reports " + Hex(*usualCode, 4));
  if (!dlg.OpenImage(imagePath)) return CannotRead(output, imagePath);

  window.StartShowingProgress();
  dlg.OnUpdate();
  IDeviceMonitor* monitor = dlg.Channel().Notifications();
  IClock& clock = *session->clock;
  for (;;) {
    if (dlg.WorkerRunning()) {
      dlg.WaitForWorker();
      continue;
    }
    if (auto result = window.Result()) {
      if (!result->Ok() && switches && result->end != RunEnd::NotReturned && result->end != RunEnd::NoImage)
        result->reason += " (the controller stays in its loader until it is updated or unplugged)";
      return Finish(output, *result);
    }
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
