#pragma once
// The one check of an image against the controller, run before anything is
// sent that changes the controller's state (a switch request or an erase):
// the window, the command line and the update sequences all ask it.
#include <cstdint>
#include <optional>
#include <string>

#include "hid/Identity.h"
#include "image/FirmwareHeader.h"
#include "image/ImageChecks.h"
#include "update/UpdateListener.h"

namespace zarvo {

struct PreflightInput {
  DeviceKind kind;
  const qv_firmware_header& header;
  std::uint64_t fileSize;
  // The product code the attached loader reported; nullopt when it is not
  // known yet (KindG reads it itself at the start of its run), and for
  // controllers in application mode.
  std::optional<std::uint32_t> loaderProductCode;
};

// nullopt: the image may go on. Otherwise an ImageRefused result that says why.
// Refuses only what surely cannot be written: the product code that a loader
// usually reports is a guess (UsualCodeDisagrees), not a refusal.
std::optional<RunResult> PreflightCheck(const PreflightInput& input);

// The checks that need no controller, as "Open" runs them: the file's size
// against its header and the erase range.
// The refusal that a problem of the image checks makes.
ImageRefusal RefusalOf(ImageProblemKind kind);

std::optional<RunResult> ImageCheckAtOpen(const qv_firmware_header& header, std::uint64_t fileSize);

// For a controller in application mode whose loader usually reports another
// product code than the image's (and not kOtherLoaderProductCode): that usual
// code. Some loaders report another one, so the user is asked before the
// switch, and the loader's own code decides after it.
std::optional<std::uint32_t> UsualCodeDisagrees(DeviceKind kind, const qv_firmware_header& header);

// The ImageRefused result for an image that the user (or a front end that
// cannot ask) did not send past that guess.
RunResult UsualCodeRefusal(DeviceKind kind, const qv_firmware_header& header, std::uint32_t usualCode);

}  // namespace zarvo
