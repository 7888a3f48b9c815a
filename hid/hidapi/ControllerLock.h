#pragma once
// One program per controller on Linux: an advisory lock on a file that names
// the controller's USB port, in a folder that every user shares (/run/lock),
// and one on every hidraw node a run opens. All end with the process, however
// it ends, so a program that died never leaves one behind.
#include <memory>
#include <string>
#include <vector>

#include "hid/HidBackend.h"

namespace zarvo {

// The USB port ("1-2.3") of the USB device a hidraw node belongs to, from
// udev; empty when it has none (not on USB, or udev does not know it).
std::string UsbPortOfHidraw(const std::string& nodePath);

struct LockFolders {
  // Where the port locks of every user's programs meet.
  std::string shared;
  // Where they go, with a warning, when the shared folder cannot be written;
  // empty: nowhere (the node locks hold alone).
  std::string fallback;
};

// /run/lock, or ZARVO_LOCK_DIR when set (one folder for a group of programs
// that must see each other, as the tests' fake controllers do); the fallback
// is $XDG_RUNTIME_DIR.
LockFolders ControllerLockFolders();

// The files whose lock names this interface's controller: in the shared
// folder, and in the fallback when there is one.
std::vector<std::string> ControllerLockFiles(const HidInterfaceInfo& device, const LockFolders& folders);

// Null when another program holds the port's lock or the node's.
std::unique_ptr<IControllerLock> TryLockController(const HidInterfaceInfo& device, const LockFolders& folders);

}  // namespace zarvo
