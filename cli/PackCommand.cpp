/*
 * Has PackImage write a payload into an image file and turns its outcome into a message and an
 * exit code. A failure goes to standard error as text, under --json too, and returns without
 * passing through FinishOutput; only a success does that.
 */
#include "cli/Commands.h"
#include "cli/Said.h"
#include "cli/TextEscape.h"
#include "image/ImagePack.h"
#include "ui/FailureTexts.h"

namespace zarvo::cli {
namespace {

int ExitCodeOf(PackFailure failure) {
  switch (failure) {
    case PackFailure::None: return kExitOk;
    case PackFailure::PayloadUnreadable:
    case PackFailure::OutputNotRegular: return kExitCannotRead;
    case PackFailure::PayloadUnfit: return kExitImageRefused;
    case PackFailure::OutputIsPayload:
    case PackFailure::EraseMissesPayload: return kExitUsage;
    case PackFailure::OutputUnwritable: return kExitCannotCreate;
  }
  // Reached only by a value that none of the cases names.
  return kExitCannotCreate;
}

// The packer's reasons are English and exact; another language says the
// same for each failure.
std::string ReasonShown(const PackResult& packed, const PackOptions& options) {
  if (ShowsEnglishDetails()) return packed.reason;
  // The names given here must match the placeholders in the texts below, {payload} and {output}.
  const TrArg payload{"payload", options.payloadPath}, image{"output", options.outputPath};
  switch (packed.failure) {
    case PackFailure::None: break;
    case PackFailure::PayloadUnreadable: return Tr("cannot read the payload {payload}", {payload});
    case PackFailure::PayloadUnfit: return Tr("the payload {payload} is empty or too large for an image", {payload});
    case PackFailure::OutputIsPayload: return Tr("the output is the payload itself: {output}", {image});
    case PackFailure::OutputNotRegular: return Tr("{output} is not a regular file", {image});
    case PackFailure::OutputUnwritable: return Tr("cannot write {output}", {image});
    case PackFailure::EraseMissesPayload: return LoadFailureReason(FailureReason::ImageEraseMismatch);
  }
  // None ends up here, and so would a value without a case: the packer's own reason stands in.
  return packed.reason;
}

}  // namespace

int RunPack(const PackOptions& options, COutput& output) {
  const PackResult packed = PackImage(options);
  if (!packed.Ok()) {
    output.Err() << "zarvo-update: " << Escaped(ReasonShown(packed, options));
    // The hint belongs to the same line as the reason, so the line break is written after it.
    if (packed.failure == PackFailure::EraseMissesPayload) output.Err() << Tr(" (--force writes it all the same)");
    output.Err() << '\n';
    return ExitCodeOf(packed.failure);
  }
  // nlohmann makes an object of a list of pairs that each begin with a string. The path goes in
  // unescaped, as JSON does its own quoting; the text line needs Escaped. A payload of 8192 bytes
  // gives "fileContent":8192 here and "(8192 payload bytes)" there.
  if (output.Json())
    output.Out() << JsonText({{"path", options.outputPath}, {"fileContent", packed.header.fileContent}}) << '\n';
  else
    output.Out() << Tr("wrote {output} ({count} payload bytes)", {{"output", Escaped(options.outputPath)},
                                                                  {"count", std::to_string(packed.header.fileContent)}})
                 << '\n';
  return FinishOutput(output, kExitOk);
}

}  // namespace zarvo::cli
