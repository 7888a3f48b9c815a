#include "cli/Commands.h"
#include "cli/ImageReport.h"

namespace zarvo::cli {

int RunInspect(const std::string& imagePath, COutput& output) {
  const auto report = InspectImageFile(imagePath);
  if (!report) {
    output.Err() << "zarvo-update: cannot read " << imagePath << '\n';
    return kExitCannotRead;
  }
  if (output.Json())
    output.Out() << JsonText(report->ToJson()) << '\n';
  else
    output.Out() << report->ToText();
  return report->problems.empty() ? kExitOk : kExitImageRefused;
}

}  // namespace zarvo::cli
