#include "hid/SystemBackend.h"

#include "hid/win32/Win32DoctorFacts.h"
#include "hid/win32/Win32HidBackend.h"

namespace zarvo {

std::unique_ptr<IHidBackend> MakeSystemBackend(IClock&) { return std::make_unique<CWin32HidBackend>(); }

std::unique_ptr<IDoctorFacts> MakeSystemDoctorFacts(IHidBackend& backend) {
  return std::make_unique<CWin32DoctorFacts>(backend);
}

}  // namespace zarvo
