#include "update/Preflight.h"

#include "family/ControllerTable.h"
#include "image/ImageChecks.h"
#include "wire/HexText.h"

namespace zarvo {
namespace {

RunResult Refused(ImageRefusal refusal, const std::string& why) {
  return {.end = RunEnd::ImageRefused, .reason = "image refused: " + why, .refusal = refusal};
}

}  // namespace

ImageRefusal RefusalOf(ImageProblemKind kind) {
  switch (kind) {
    case ImageProblemKind::ShortFile: return ImageRefusal::ShortFile;
    case ImageProblemKind::EmptyPayload: return ImageRefusal::EmptyPayload;
    case ImageProblemKind::SizeMismatch: return ImageRefusal::SizeMismatch;
  }
  return ImageRefusal::SizeMismatch;
}

std::optional<RunResult> ImageCheckAtOpen(const qv_firmware_header& header, std::uint64_t fileSize) {
  const auto problems = CheckImage(header, fileSize);
  if (!problems.empty()) return Refused(RefusalOf(problems.front().kind), problems.front().text);
  // An erase elsewhere than where the payload goes leaves the writes refused
  // (and may wipe what the controller needs to start).
  if (const std::string problem = EraseRangeProblem(header); !problem.empty())
    return Refused(ImageRefusal::EraseMismatch, problem);
  return std::nullopt;
}

std::optional<RunResult> PreflightCheck(const PreflightInput& input) {
  if (auto refusal = ImageCheckAtOpen(input.header, input.fileSize)) return refusal;

  const ControllerRow& plan = ControllerOf(input.kind);
  const std::string name(plan.name);
  const bool ufwImage = input.header.IsUfwImage();
  if (plan.imageKind == ImageKind::Ufw && !ufwImage)
    return Refused(ImageRefusal::NotUfwImage, "a " + name + " controller takes UFW images only (product " +
                                                  Hex(kUfwImagePid, 4) + "), this image is made for product " +
                                                  Hex(input.header.pid, 4));
  if (plan.imageKind == ImageKind::Loader && ufwImage)
    return Refused(ImageRefusal::NotLoaderImage, "a " + name + " controller takes loader images only, not a UFW image");
  if (input.loaderProductCode && input.header.pid != *input.loaderProductCode)
    return Refused(ImageRefusal::WrongProduct, "image made for product " + Hex(input.header.pid, 4) +
                                                   ", the loader is " + Hex(*input.loaderProductCode, 4));
  return std::nullopt;
}

std::optional<std::uint32_t> UsualCodeDisagrees(DeviceKind kind, const qv_firmware_header& header) {
  const ControllerRow& plan = ControllerOf(kind);
  if (!plan.usualLoaderCode || header.IsUfwImage()) return std::nullopt;
  if (header.pid == *plan.usualLoaderCode || header.pid == kOtherLoaderProductCode) return std::nullopt;
  return plan.usualLoaderCode;
}

RunResult UsualCodeRefusal(DeviceKind kind, const qv_firmware_header& header, std::uint32_t usualCode) {
  return Refused(ImageRefusal::WrongProduct, "image made for product " + Hex(header.pid, 4) + "; the loader of a " +
                                                 std::string(ControllerOf(kind).name) + " controller usually reports " +
                                                 Hex(usualCode, 4) + " or " + Hex(kOtherLoaderProductCode, 4));
}

}  // namespace zarvo
