/*
 * Asks each known controller that the path filter lets through for its version, and prints a line
 * or a JSON entry for it. Earlier runs that were cut short are told first, if the session has
 * journals. A controller that cannot be opened keeps its entry, and finding none is no failure:
 * the exit code handed on is kExitOk either way.
 */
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
    // With no devicePaths every known controller passes; otherwise info.path must equal one of
    // them exactly.
    const auto kind = MatchIdentity(info.vendorId, info.productId);
    if (!kind || (!common.devicePaths.empty() && std::find(common.devicePaths.begin(), common.devicePaths.end(),
                                                             info.path) == common.devicePaths.end()))
      continue;
    CHiddenVersionQuery query(*session->backend, *session->clock, info, *kind);
    CUpdateDlg& dlg = query.dlg;
    dlg.Engine().QueryDeviceVersion();
    const ControllerReport report = DescribeController(dlg, query.window.version);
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
  // Under --json the array is written even when it is empty, as [], so the message about no
  // controller is for text output only.
  if (output.Json())
    output.Out() << JsonText(all) << '\n';
  else if (found == 0)
    output.Err() << Tr("no known controller is attached") << '\n';
  return FinishOutput(output, kExitOk);
}

}  // namespace zarvo::cli
