#include "hid/SystemBackend.h"

#include "hid/hidapi/HidapiBackend.h"

namespace zarvo {

std::unique_ptr<IHidBackend> MakeSystemBackend(IClock& clock) { return std::make_unique<CHidapiBackend>(clock); }

}  // namespace zarvo
