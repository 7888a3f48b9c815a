#pragma once
// The one check of an image against the controller, run before anything is
// sent that changes the controller's state (a switch request or an erase):
// the window, the command line and the update sequences all ask it.
#include <cstdint>
#include <optional>
#include <string>

#include "hid/Identity.h"
#include "image/FirmwareHeader.h"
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
  // Skips only the rule on the usual loader code of a controller in
  // application mode, for a loader known to report another code.
  bool force = false;
};

// nullopt: the image may go on. Otherwise an ImageRefused result that says why.
std::optional<RunResult> PreflightCheck(const PreflightInput& input);

// A loader image's erase must cover what is written: it starts at the write
// base of the image's product code and does not run past the end of the
// address space. Empty when it does (and for UFW images, which erase by block).
std::string EraseRangeProblem(const qv_firmware_header& header);

}  // namespace zarvo
