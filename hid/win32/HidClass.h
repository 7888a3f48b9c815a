#pragma once
// The HID class library's declarations. The toolchain's headers declare its
// functions without C linkage, so they are included inside extern "C".
#include "hid/win32/Win32.h"

extern "C" {
#include <hidsdi.h>
}
#include <dbt.h>
#include <setupapi.h>
