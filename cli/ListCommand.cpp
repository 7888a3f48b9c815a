#include <algorithm>

#include "app/UpdateDlg.h"
#include "app/VersionCapture.h"
#include "cli/Commands.h"
#include "cli/CutShortRuns.h"
#include "cli/ControllerReport.h"
#include "cli/Session.h"
#include "cli/TerminalWindow.h"
#include "cli/TextEscape.h"
#include "ui/Catalogue.h"

namespace zarvo::cli {

int RunList(const CommonOptions& common, CliEnvironment& env, COutput& output) {
  auto session = OpenSession(common, env);
  if (session->journals) TellCutShortRuns(output, LookAtCutShortRuns(*session->journals, *session->backend, *session->clock));

  nlohmann::json all = nlohmann::json::array();
  int found = 0;
  for (const HidInterfaceInfo& info : session->backend->Enumerate()) {
    const auto kind = MatchIdentity(info.vendorId, info.productId);
    if (!kind || (!common.devicePaths.empty() && std::find(common.devicePaths.begin(), common.devicePaths.end(),
                                                             info.path) == common.devicePaths.end()))
      continue;
    // Each controller gets a dialog state of its own, so one query's flags
    // never leak into the next.
    CVersionCapture capture;
    CNoFileChooser chooser;
    CUpdateDlg dlg(*session->backend, *session->clock, capture, chooser);
    dlg.Channel().UseInterface(info);  // its port names its lock
    dlg.State().DeviceKind.SetOnly(*kind);
    dlg.Engine().QueryDeviceVersion();
    const ControllerReport report = DescribeController(dlg, capture.version);
    ++found;
    // A controller the user may not open is listed with the reason.
    const std::string openError = dlg.Channel().LastOpenError();
    if (output.Json()) {
      nlohmann::json entry = report.ToJson();
      if (!openError.empty()) entry["error"] = openError;
      all.push_back(entry);
    } else {
      output.Out() << report.ToLine() << (openError.empty() ? "" : "  (" + Escaped(openError) + ")") << '\n';
    }
  }
  if (output.Json())
    output.Out() << JsonText(all) << '\n';
  else if (found == 0)
    output.Err() << Tr("no known controller is attached") << '\n';
  return FinishOutput(output, kExitOk);
}

}  // namespace zarvo::cli
