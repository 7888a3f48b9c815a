#include <algorithm>
#include <vector>

#include "cli/Commands.h"
#include "cli/TextEscape.h"
#include "base/FileReplacement.h"
#include "image/FirmwareHeader.h"
#include "image/ImageFile.h"
#include "protocol/AddressTable.h"
#include "update/Preflight.h"

namespace zarvo::cli {

int RunPack(const PackOptions& options, COutput& output) {
  const std::string payloadName = Escaped(options.payloadPath);
  const std::string outputName = Escaped(options.outputPath);
  CImageFile payload;
  std::string error;
  if (!payload.Open(options.payloadPath, &error)) {
    output.Err() << "zarvo-update: " << Escaped(error) << '\n';
    return kExitCannotRead;
  }
  // The payload is copied block by block, so packing a large payload takes no
  // more memory than a small one.
  const std::uint64_t payloadSize = payload.Size();
  if (payloadSize == 0) {
    output.Err() << "zarvo-update: " << payloadName << " is empty; an image needs a payload\n";
    return kExitImageRefused;
  }
  if (payloadSize > 0xFFFFFFFFu - kHeaderSize) {
    output.Err() << "zarvo-update: " << payloadName << " is too large for an image\n";
    return kExitImageRefused;
  }
  // Under any name, replacing the payload by the image would lose the payload.
  if (payload.IsSameFile(options.outputPath)) {
    output.Err() << "zarvo-update: the output is the payload itself: " << outputName << '\n';
    return kExitUsage;
  }
  // Only a regular file is replaced: renaming over /dev/null or a FIFO would
  // remove it, and a folder is no image.
  CFileReplacement image;
  switch (image.Examine(options.outputPath)) {
    case CFileReplacement::Target::Replaceable: break;
    case CFileReplacement::Target::NotRegular:
      output.Err() << "zarvo-update: " << outputName << " is not a regular file\n";
      return kExitCannotRead;
    case CFileReplacement::Target::Refused:
      output.Err() << "zarvo-update: cannot write " << outputName << ": " << Escaped(image.Reason()) << '\n';
      return kExitCannotCreate;
  }

  qv_firmware_header header;
  header.version = options.version;
  header.beta = options.beta;
  header.pid = options.pid;
  header.fileContent = static_cast<std::uint32_t>(payloadSize);
  // By default the erase starts where the loader for this product code writes.
  header.eraseAddress = options.eraseAddress.value_or(AddressesForProductCode(options.pid).writeBase);
  // An image whose erase misses what it writes is refused by every update.
  if (const std::string problem = EraseRangeProblem(header); !problem.empty() && !options.force) {
    output.Err() << "zarvo-update: " << problem << " (--force writes it all the same)\n";
    return kExitUsage;
  }
  const auto headerBytes = EncodeHeader(header);

  const auto cannotWrite = [&] {
    output.Err() << "zarvo-update: cannot write " << outputName << ": " << Escaped(image.Reason()) << '\n';
    return kExitCannotCreate;
  };
  if (!image.Create() || !image.Write(headerBytes)) return cannotWrite();
  std::vector<std::uint8_t> block(64 * 1024);
  std::uint64_t copied = 0;
  // Up to one byte more than the size: a payload that grows while it is
  // copied is noticed as well as one that shrinks.
  while (copied <= payloadSize) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), payloadSize + 1 - copied));
    const std::size_t n = payload.ReadAt(copied, MutableByteSpan(block.data(), want));
    if (n == 0) break;
    if (!image.Write(ByteSpan(block.data(), n))) return cannotWrite();
    copied += n;
  }
  if (const std::string reason = payload.ReadError(); !reason.empty()) {
    output.Err() << "zarvo-update: cannot read " << payloadName << ": " << Escaped(reason) << '\n';
    return kExitCannotRead;
  }
  if (copied != payloadSize) {
    // The header would lie about the payload.
    output.Err() << "zarvo-update: " << payloadName << " changed while it was read\n";
    return kExitCannotRead;
  }
  if (!image.Commit()) return cannotWrite();
  if (output.Json())
    output.Out() << JsonText({{"path", options.outputPath}, {"fileContent", header.fileContent}}) << '\n';
  else
    output.Out() << "wrote " << outputName << " (" << header.fileContent << " payload bytes)\n";
  return FinishOutput(output, kExitOk);
}

}  // namespace zarvo::cli
