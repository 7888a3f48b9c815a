#include "hid/hidapi/ControllerLock.h"

#include <fcntl.h>
#include <libudev.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/DebugOutput.h"

namespace zarvo {
namespace {

constexpr const char* kSharedLockFolder = "/run/lock";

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

// flock, not fcntl: an fcntl lock belongs to the process, so a second
// descriptor of the same file in this process would neither be refused nor
// keep its own hold. flock's belongs to the open file, whoever opened it.
Take FlockDescriptor(int fd, CFlock& out) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return error == EWOULDBLOCK ? Take::Held : Take::Unavailable;
  }
  out = CFlock(fd);
  return Take::Taken;
}

// The lock file in a folder that every user may write in (sticky, as
// /run/lock is). flock needs only a descriptor opened for reading, so a file
// that another user made can be locked as long as it is readable; it is
// never written, truncated or removed. An existing file is opened without
// O_CREAT, since the sticky-folder protection (protected_regular) refuses
// O_CREAT on another user's file; O_NOFOLLOW and the regular-file check keep
// a link or a device that someone put under the name from being used;
// O_NONBLOCK keeps a FIFO from blocking the open.
int OpenLockFile(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
      fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
      if (fd < 0 && errno == EEXIST) continue;  // made by another program meanwhile
      // Whatever this user's umask: every user must be able to open it.
      if (fd >= 0) fchmod(fd, 0644);
    }
    if (fd < 0) return -1;
    struct stat about {};
    if (fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
      close(fd);
      errno = EINVAL;
      return -1;
    }
    return fd;
  }
  return -1;
}

Take LockFileIn(const std::string& path, CFlock& out) {
  const int fd = OpenLockFile(path);
  if (fd < 0) return Take::Unavailable;
  return FlockDescriptor(fd, out);
}

// The node itself, for every program that opens it, whichever lock folder it
// uses. hidapi's own descriptor is another open file, so it is not refused.
Take LockNode(const std::string& path, CFlock& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Take::Unavailable;  // the open that follows tells why
  return FlockDescriptor(fd, out);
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

// Once per process: the user is told that programs of other users may not
// see this one's locks.
void WarnOfFallback(const std::string& file, int error, const std::string& fallback) {
  static std::atomic<bool> warned{false};
  const std::string text = "zarvo-update: warning: cannot lock " + file + " (" + std::strerror(error) + "); " +
                           (fallback.empty() ? "only the controller's node is locked"
                                             : "the lock is kept in " + fallback + " and on the controller's node") +
                           ", which a program of another user started meanwhile may not see\n";
  DebugOutput(text);
  if (!warned.exchange(true)) std::fputs(text.c_str(), stderr);
}

class CLinuxControllerLock final : public IControllerLock {
 public:
  CLinuxControllerLock(CFlock port, CFlock node) : m_Port(std::move(port)) { m_Nodes.push_back(std::move(node)); }

  bool Extend(const HidInterfaceInfo& device) override {
    CFlock node;
    if (LockNode(device.path, node) == Take::Held) return false;
    m_Nodes.push_back(std::move(node));
    return true;
  }

 private:
  CFlock m_Port;
  std::vector<CFlock> m_Nodes;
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

LockFolders ControllerLockFolders() {
  LockFolders folders;
  const char* shared = std::getenv("ZARVO_LOCK_DIR");
  folders.shared = shared && *shared ? shared : kSharedLockFolder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && folders.shared != runtime) folders.fallback = runtime;
  return folders;
}

std::vector<std::string> ControllerLockFiles(const HidInterfaceInfo& device, const LockFolders& folders) {
  const std::string name = FileNameOf(device.port.empty() ? device.path : device.port);
  std::vector<std::string> files{folders.shared + "/" + name};
  if (!folders.fallback.empty()) files.push_back(folders.fallback + "/" + name);
  return files;
}

std::unique_ptr<IControllerLock> TryLockController(const HidInterfaceInfo& device, const LockFolders& folders) {
  // The port file holds across the switch into the loader (a new node, the
  // same port) and for every user; the node lock also holds against a
  // program that could not use the shared folder.
  CFlock port;
  const std::vector<std::string> files = ControllerLockFiles(device, folders);
  Take onPort = LockFileIn(files.front(), port);
  if (onPort == Take::Unavailable) {
    const int error = errno;
    WarnOfFallback(files.front(), error, folders.fallback);
    if (files.size() > 1) onPort = LockFileIn(files[1], port);
  }
  if (onPort == Take::Held) return nullptr;
  CFlock node;
  if (LockNode(device.path, node) == Take::Held) return nullptr;
  return std::make_unique<CLinuxControllerLock>(std::move(port), std::move(node));
}

}  // namespace zarvo
