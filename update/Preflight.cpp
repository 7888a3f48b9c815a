#include "update/Preflight.h"

#include "family/ControllerTable.h"
#include "image/ImageChecks.h"
#include "update/Outcomes.h"
#include "wire/HexText.h"

namespace zarvo {
namespace {

RunResult Refused(ImageRefusal refusal, TrMessage why) { return ImageRefused(refusal, std::move(why)); }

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
  if (auto problem = EraseRangeProblem(header)) return Refused(ImageRefusal::EraseMismatch, std::move(*problem));
  return std::nullopt;
}

std::optional<RunResult> PreflightCheck(const PreflightInput& input) {
  if (auto refusal = ImageCheckAtOpen(input.header, input.fileSize)) return refusal;

  const ControllerRow& plan = ControllerOf(input.kind);
  const std::string name(plan.name);
  const bool ufwImage = input.header.IsUfwImage();
  if (plan.imageKind == ImageKind::Ufw && !ufwImage)
    return Refused(ImageRefusal::NotUfwImage,
                   {TrMark("a {name} controller takes UFW images only (product {ufw}), this image is "
                           "made for product {pid}"),
                    {{"name", name}, {"ufw", Hex(kUfwImagePid, 4)}, {"pid", Hex(input.header.pid, 4)}}});
  if (plan.imageKind == ImageKind::Loader && ufwImage)
    return Refused(ImageRefusal::NotLoaderImage,
                   {TrMark("a {name} controller takes loader images only, not a UFW image"),
                    {{"name", name}}});
  if (input.loaderProductCode && input.header.pid != *input.loaderProductCode)
    return Refused(ImageRefusal::WrongProduct,
                   {TrMark("image made for product {pid}, the loader is {loader}"),
                    {{"pid", Hex(input.header.pid, 4)}, {"loader", Hex(*input.loaderProductCode, 4)}}});
  return std::nullopt;
}

std::optional<std::uint32_t> UsualCodeDisagrees(DeviceKind kind, const qv_firmware_header& header) {
  const ControllerRow& plan = ControllerOf(kind);
  if (!plan.usualLoaderCode || header.IsUfwImage()) return std::nullopt;
  if (header.pid == *plan.usualLoaderCode || header.pid == kOtherLoaderProductCode) return std::nullopt;
  return plan.usualLoaderCode;
}

RunResult UsualCodeRefusal(DeviceKind kind, const qv_firmware_header& header, std::uint32_t usualCode) {
  return Refused(ImageRefusal::WrongProduct,
                 {TrMark("image made for product {pid}; the loader of a {name} controller usually "
                         "reports {usual} or {other}"),
                  {{"pid", Hex(header.pid, 4)},
                   {"name", std::string(ControllerOf(kind).name)},
                   {"usual", Hex(usualCode, 4)},
                   {"other", Hex(kOtherLoaderProductCode, 4)}}});
}

}  // namespace zarvo
