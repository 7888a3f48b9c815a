#include "image/ImagePack.h"

#include <algorithm>
#include <vector>

#include "base/FileReplacement.h"
#include "family/ControllerTable.h"
#include "image/ImageChecks.h"
#include "image/ImageFile.h"

namespace zarvo {

PackResult PackImage(const PackRequest& request) {
  PackResult result;
  const auto fail = [&result](PackFailure failure, std::string reason) {
    result.failure = failure;
    result.reason = std::move(reason);
    return result;
  };
  const std::string& payloadName = request.payloadPath;
  CImageFile payload;
  std::string error;
  if (!payload.Open(request.payloadPath, &error)) return fail(PackFailure::PayloadUnreadable, error);
  const std::uint64_t payloadSize = payload.Size();
  if (payloadSize == 0) return fail(PackFailure::PayloadUnfit, payloadName + " is empty; an image needs a payload");
  if (payloadSize > 0xFFFFFFFFu - kHeaderSize)
    return fail(PackFailure::PayloadUnfit, payloadName + " is too large for an image");
  // Under any name, replacing the payload by the image would lose the payload.
  if (payload.IsSameFile(request.outputPath))
    return fail(PackFailure::OutputIsPayload, "the output is the payload itself: " + request.outputPath);
  // Only a regular file is replaced: renaming over /dev/null or a FIFO would
  // remove it, and a folder is no image.
  CFileReplacement image;
  const auto cannotWrite = [&] {
    return fail(PackFailure::OutputUnwritable, "cannot write " + request.outputPath + ": " + image.Reason());
  };
  switch (image.Examine(request.outputPath)) {
    case CFileReplacement::Target::Replaceable: break;
    case CFileReplacement::Target::NotRegular:
      return fail(PackFailure::OutputNotRegular, request.outputPath + " is not a regular file");
    case CFileReplacement::Target::Refused: return cannotWrite();
  }

  qv_firmware_header& header = result.header;
  header.version = request.version;
  header.beta = request.beta;
  header.pid = request.pid;
  header.fileContent = static_cast<std::uint32_t>(payloadSize);
  // By default the erase starts where the loader for this product code
  // writes; an image whose erase misses what it writes is refused by every update.
  header.eraseAddress = request.eraseAddress.value_or(AddressesForProductCode(request.pid).writeBase);
  if (const auto problem = EraseRangeProblem(header); problem && !request.force)
    return fail(PackFailure::EraseMissesPayload, problem->English());

  if (!image.Create() || !image.Write(EncodeHeader(header))) return cannotWrite();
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
  if (const std::string reason = payload.ReadError(); !reason.empty())
    return fail(PackFailure::PayloadUnreadable, "cannot read " + payloadName + ": " + reason);
  // The header would lie about the payload.
  if (copied != payloadSize) return fail(PackFailure::PayloadUnreadable, payloadName + " changed while it was read");
  if (!image.Commit()) return cannotWrite();
  return result;
}

}  // namespace zarvo
