#include "update/Preflight.h"

#include "image/ImageChecks.h"
#include "protocol/AddressTable.h"
#include "update/UpdatePlan.h"
#include "wire/HexText.h"

namespace zarvo {
namespace {

RunResult Refused(ImageRefusal refusal, const std::string& why) {
  return {.end = RunEnd::ImageRefused, .reason = "image refused: " + why, .refusal = refusal};
}

ImageRefusal RefusalOf(ImageProblemKind kind) {
  switch (kind) {
    case ImageProblemKind::ShortFile: return ImageRefusal::ShortFile;
    case ImageProblemKind::EmptyPayload: return ImageRefusal::EmptyPayload;
    case ImageProblemKind::SizeMismatch: return ImageRefusal::SizeMismatch;
  }
  return ImageRefusal::SizeMismatch;
}

}  // namespace

std::string EraseRangeProblem(const qv_firmware_header& header) {
  if (header.IsUfwImage()) return {};
  const std::uint32_t writeBase = AddressesForProductCode(header.pid).writeBase;
  if (header.eraseAddress != writeBase)
    return "the erase starts at " + Hex(header.eraseAddress) + ", not at " + Hex(writeBase) +
           " where the payload is written";
  if (std::uint64_t{header.eraseAddress} + header.fileContent > 0x100000000ull)
    return "the erase of " + std::to_string(header.fileContent) + " bytes at " + Hex(header.eraseAddress) +
           " runs past the end of the address space";
  return {};
}

std::optional<RunResult> PreflightCheck(const PreflightInput& input) {
  const auto problems = CheckImage(input.header, input.fileSize);
  if (!problems.empty()) return Refused(RefusalOf(problems.front().kind), problems.front().text);

  const UpdatePlanRow& plan = PlanOf(input.kind);
  const std::string name(IdentityOf(input.kind).name);
  const bool ufwImage = input.header.IsUfwImage();
  if (plan.imageKind == ImageKind::Ufw && !ufwImage)
    return Refused(ImageRefusal::NotUfwImage, "a " + name + " controller takes UFW images only (product 0x4107), "
                                              "this image is made for product " + Hex(input.header.pid, 4));
  if (plan.imageKind == ImageKind::Loader && ufwImage)
    return Refused(ImageRefusal::NotLoaderImage, "a " + name + " controller takes loader images only, not a UFW image");
  // An erase elsewhere than where the payload goes leaves the writes refused
  // (and may wipe what the controller needs to start).
  if (const std::string problem = EraseRangeProblem(input.header); !problem.empty())
    return Refused(ImageRefusal::EraseMismatch, problem);

  // The loader that a switch brings checks the product code itself; an image
  // it can never take is refused before the controller leaves its
  // application mode.
  if (plan.usualLoaderCode && !input.force && input.header.pid != *plan.usualLoaderCode &&
      input.header.pid != kOtherLoaderProductCode)
    return Refused(ImageRefusal::WrongProduct,
                   "image made for product " + Hex(input.header.pid, 4) + "; the loader of a " + name +
                       " controller reports " + Hex(*plan.usualLoaderCode, 4) + " or " +
                       Hex(kOtherLoaderProductCode, 4));
  if (input.loaderProductCode && input.header.pid != *input.loaderProductCode)
    return Refused(ImageRefusal::WrongProduct, "image made for product " + Hex(input.header.pid, 4) +
                                                   ", the loader is " + Hex(*input.loaderProductCode, 4));
  return std::nullopt;
}

}  // namespace zarvo
