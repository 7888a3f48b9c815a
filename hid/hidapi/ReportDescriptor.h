#pragma once
// What the Linux backend needs to know from a HID report descriptor.
#include "wire/ByteOrder.h"

namespace zarvo {

// True when the descriptor declares a Report ID (global item, tag 8). Such a
// device numbers its reports, and hidraw then puts the ID in front of every
// input report; for unnumbered reports it hands over the data bytes alone.
bool UsesNumberedReports(ByteSpan descriptor);

}  // namespace zarvo
