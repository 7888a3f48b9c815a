#pragma once
// The doctor's findings as doctor prints them, a line each: "ok", "blocks"
// or "warning", what was found, and its fix, in the user's language. `report`
// holds the same lines, in English.
#include <string>

#include "hid/Doctor.h"

namespace zarvo::cli {

std::string DoctorLines(const DoctorReport& report);

}  // namespace zarvo::cli
