#include "hid/SystemBackend.h"

#include "hid/win32/Win32HidBackend.h"

namespace zarvo {

std::unique_ptr<IHidBackend> MakeSystemBackend(IClock&) { return std::make_unique<CWin32HidBackend>(); }

}  // namespace zarvo
