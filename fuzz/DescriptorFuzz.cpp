// Fuzzes the Linux backend's walk over a HID report descriptor, the bytes a
// device hands over about itself, which decides whether hidraw puts a report
// ID in front of its input reports.
//
// Input: byte 0 names a place to cut (modulo the length), the rest is the
// descriptor. A Report ID item found in the part before the cut is found in
// the whole descriptor too: bytes that follow never change the walk before them.
#include <cstdlib>

#include "hid/hidapi/ReportDescriptor.h"

using namespace zarvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const ByteSpan descriptor(data + 1, size - 1);
  const std::size_t cut = descriptor.empty() ? 0 : data[0] % (descriptor.size() + 1);
  if (UsesNumberedReports(descriptor.first(cut)) && !UsesNumberedReports(descriptor)) std::abort();
  return 0;
}
