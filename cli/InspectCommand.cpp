/*
 * Reads an image file into a report and prints it as JSON or text. An image with problems is still
 * shown in full; its refusal shows in the exit code and the noted result.
 */
#include "cli/Commands.h"
#include "cli/ImageReport.h"
#include "cli/RunOutcome.h"
#include "cli/TextEscape.h"

namespace zarvo::cli {

int RunInspect(const std::string& imagePath, COutput& output) {
  std::string error;
  const auto report = InspectImageFile(imagePath, &error);
  if (!report) {
    output.Err() << "zarvo-update: " << Escaped(CoreReasonShown({RunEnd::FileProblem, error})) << '\n';
    output.NoteResult("file-problem", error);
    return kExitCannotRead;
  }
  output.NoteImage(report->ToJson());
  // Only the first problem is noted; the printed report carries them all.
  if (!report->problems.empty()) output.NoteResult("image-refused", "image refused: " + report->problems.front());
  if (output.Json())
    output.Out() << JsonText(report->ToJson()) << '\n';
  else
    output.Out() << report->ToText();
  return FinishOutput(output, report->problems.empty() ? kExitOk : kExitImageRefused);
}

}  // namespace zarvo::cli
