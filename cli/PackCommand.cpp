#include "cli/Commands.h"
#include "cli/TextEscape.h"
#include "image/ImagePack.h"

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
  return kExitCannotCreate;
}

}  // namespace

int RunPack(const PackOptions& options, COutput& output) {
  const PackResult packed = PackImage(options);
  if (!packed.Ok()) {
    output.Err() << "zarvo-update: " << Escaped(packed.reason);
    if (packed.failure == PackFailure::EraseMissesPayload) output.Err() << " (--force writes it all the same)";
    output.Err() << '\n';
    return ExitCodeOf(packed.failure);
  }
  if (output.Json())
    output.Out() << JsonText({{"path", options.outputPath}, {"fileContent", packed.header.fileContent}}) << '\n';
  else
    output.Out() << "wrote " << Escaped(options.outputPath) << " (" << packed.header.fileContent << " payload bytes)\n";
  return FinishOutput(output, kExitOk);
}

}  // namespace zarvo::cli
