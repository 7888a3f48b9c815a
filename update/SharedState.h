#pragma once
// The flags and values that the dialog, the version query, the update
// sequences and the device-change handling share. One object per controller
// the dialog serves; atomics because a worker and the GUI thread both use them.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "hid/Identity.h"
#include "image/FirmwareHeader.h"

namespace zarvo {

// deviceVersion's value while no version has been read.
inline constexpr std::uint32_t kNoVersion = 0x5A5A5A5A;

struct SharedState {
  std::atomic<int> updateBusy{0};          // an update sequence is running
  std::atomic<int> autoUpdateOnLoader{0};  // a loader that arrives next is updated at once
  std::atomic<int> ufwSwitchRequested{0};  // a KindA controller was asked to switch
  std::atomic<std::uint32_t> deviceVersion{kNoVersion};
  std::atomic<std::uint32_t> loaderProductCode{0};
  std::atomic<bool> imageOpen{false};
  std::atomic<std::uint32_t> imageVersion{0};
  std::atomic<std::uint32_t> imageBeta{0};
  // Another program holds the controller: nothing is sent to it and "Update"
  // stays disabled until it is found free.
  std::atomic<bool> controllerBusy{false};
  // A loader arrived while the UFW switch request's answer was awaited: the
  // controller has gone, so the wait for its answer ends. Not a stop: the
  // run goes on with the loader.
  std::atomic<bool> loaderArrived{false};
  DeviceKindFlags DeviceKind;
};

// What the dialog keeps for the update logic. Written by "Open" and the
// version query on the GUI thread, read by one worker while it runs; the
// buttons keep the two apart.
struct DialogData {
  std::array<std::uint8_t, 200> chunkBuffer{};
  std::uint32_t progressBytes = 0;
  std::uint32_t payloadLength = 0;
  qv_firmware_header imageHeader{};
  std::string imagePath;
  std::uint32_t imageCrc32 = 0;  // of the whole file, as "Open" showed it
  // Of the header and its fileContent bytes, the part of the file that is
  // sent, from the same read as imageCrc32 (the same value when nothing
  // follows the image).
  std::uint32_t sentCrc32 = 0;
  // What the success box says once the controller has confirmed the update.
  std::string successText;
  // The controller's version as its version box shows it, from the last query.
  std::string deviceVersionText;
  std::uint32_t writeBase = 0;
  std::uint32_t versionAddr = 0;
};

}  // namespace zarvo
