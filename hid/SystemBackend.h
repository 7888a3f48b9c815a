#pragma once
// The HID backend of the machine the program runs on: hidapi and libudev on
// Linux, SetupAPI and the HID class library on Windows.
#include <memory>

#include "base/Clock.h"
#include "hid/HidBackend.h"

namespace zarvo {

std::unique_ptr<IHidBackend> MakeSystemBackend(IClock& clock);

}  // namespace zarvo
