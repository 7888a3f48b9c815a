#pragma once
// The HID backend of the machine the program runs on: hidapi and libudev on
// Linux, SetupAPI and the HID class library on Windows; and what the doctor
// reads of that machine, through the same backend.
#include <memory>

#include "base/Clock.h"
#include "hid/DoctorFacts.h"
#include "hid/HidBackend.h"

namespace zarvo {

std::unique_ptr<IHidBackend> MakeSystemBackend(IClock& clock);

std::unique_ptr<IDoctorFacts> MakeSystemDoctorFacts(IHidBackend& backend);

}  // namespace zarvo
