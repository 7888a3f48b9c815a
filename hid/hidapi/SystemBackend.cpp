#include "hid/SystemBackend.h"

#include "hid/hidapi/HidapiBackend.h"
#include "hid/hidapi/LinuxDoctorFacts.h"

namespace zarvo {

std::unique_ptr<IHidBackend> MakeSystemBackend(IClock& clock) { return std::make_unique<CHidapiBackend>(clock); }

std::unique_ptr<IDoctorFacts> MakeSystemDoctorFacts(IHidBackend& backend) {
  return std::make_unique<CLinuxDoctorFacts>(backend);
}

}  // namespace zarvo
