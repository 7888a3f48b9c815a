#pragma once
// One program per controller on Linux: an advisory lock on a file that names
// the controller's USB port, and one on its hidraw node. Both end with the
// process, however it ends, so a program that died never leaves one behind.
#include <memory>
#include <string>

#include "hid/HidBackend.h"

namespace zarvo {

// The USB port ("1-2.3") of the USB device a hidraw node belongs to, from
// udev; empty when it has none (not on USB, or udev does not know it).
std::string UsbPortOfHidraw(const std::string& nodePath);

// Where the port locks live: $XDG_RUNTIME_DIR when set, else /run/lock.
std::string LockDirectory();

// Null when another program holds either lock.
std::unique_ptr<IControllerLock> TryLockController(const HidInterfaceInfo& device, const std::string& directory);

}  // namespace zarvo
