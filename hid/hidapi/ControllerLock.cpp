#include "hid/hidapi/ControllerLock.h"

#include <fcntl.h>
#include <libudev.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/DebugOutput.h"

namespace zarvo {
namespace {

// A descriptor holding flock(LOCK_EX) on one file.
class CFlock {
 public:
  CFlock() = default;
  explicit CFlock(int fd) : m_Fd(fd) {}
  ~CFlock() {
    if (m_Fd >= 0) close(m_Fd);  // closing releases the lock
  }
  CFlock(CFlock&& other) noexcept : m_Fd(other.m_Fd) { other.m_Fd = -1; }
  CFlock& operator=(CFlock&& other) noexcept {
    std::swap(m_Fd, other.m_Fd);
    return *this;
  }
  CFlock(const CFlock&) = delete;
  CFlock& operator=(const CFlock&) = delete;

 private:
  int m_Fd = -1;
};

enum class Take { Taken, Held, Unavailable };

// flock works on a descriptor opened for reading only, so a lock file made by
// another user can still be locked; O_NONBLOCK keeps a FIFO from blocking.
Take TakeFlock(const std::string& path, int flags, CFlock& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags, 0644);
  if (fd < 0) return Take::Unavailable;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? Take::Held : Take::Unavailable;
  }
  out = CFlock(fd);
  return Take::Taken;
}

// A port as a file name: "1-2.3" stays, anything else becomes '_'.
std::string FileNameOf(const std::string& key) {
  std::string name = "zarvo-update-";
  for (char c : key) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                       c == '.';
    name += plain ? c : '_';
  }
  return name + ".lock";
}

class CLinuxControllerLock final : public IControllerLock {
 public:
  CLinuxControllerLock(CFlock port, CFlock node) : m_Port(std::move(port)), m_Node(std::move(node)) {}

 private:
  CFlock m_Port;
  CFlock m_Node;
};

}  // namespace

std::string UsbPortOfHidraw(const std::string& nodePath) {
  const auto slash = nodePath.find_last_of('/');
  const std::string sysname = slash == std::string::npos ? nodePath : nodePath.substr(slash + 1);
  udev* context = udev_new();
  if (!context) return {};
  std::string port;
  if (udev_device* device = udev_device_new_from_subsystem_sysname(context, "hidraw", sysname.c_str())) {
    // The parent is owned by the child and goes with it.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device"))
      if (const char* name = udev_device_get_sysname(usb)) port = name;
    udev_device_unref(device);
  }
  udev_unref(context);
  return port;
}

std::string LockDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime ? runtime : "/run/lock";
}

std::unique_ptr<IControllerLock> TryLockController(const HidInterfaceInfo& device, const std::string& directory) {
  // The port file holds across the switch into the loader (a new node, the
  // same port); the node lock also holds against a program of another user,
  // whose runtime folder is another.
  CFlock port;
  const std::string key = device.port.empty() ? device.path : device.port;
  // O_NOFOLLOW: the folder may be shared by every user (/run/lock).
  const std::string file = directory + "/" + FileNameOf(key);
  const Take onPort = TakeFlock(file, O_CREAT | O_NOFOLLOW, port);
  if (onPort == Take::Held) return nullptr;
  if (onPort == Take::Unavailable) DebugOutput("no lock file " + file + ": only the node lock holds\n");
  CFlock node;
  if (TakeFlock(device.path, 0, node) == Take::Held) return nullptr;
  return std::make_unique<CLinuxControllerLock>(std::move(port), std::move(node));
}

}  // namespace zarvo
