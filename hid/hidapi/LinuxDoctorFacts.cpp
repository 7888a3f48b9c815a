#include "hid/hidapi/LinuxDoctorFacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>
#include <sstream>

#include "base/RegularFileRead.h"
#include "hid/hidapi/ControllerLock.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// udev's rule files are a few kilobytes (ours 1.2 KB); a megabyte is far past
// any of them and bounds what a file put in a rules folder can cost.
constexpr std::size_t kLargestRuleFile = 1024 * 1024;

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream all;
  all << file.rdbuf();
  return all.str();
}

std::string ProgramOf(int pid) {
  std::string name = ReadWhole("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

struct FileId {
  unsigned major = 0, minor = 0;
  unsigned long inode = 0;
  bool operator==(const FileId&) const = default;
};

bool IdOf(const std::string& path, FileId& id) {
  struct stat about {};
  if (stat(path.c_str(), &about) != 0) return false;
  id = {major(about.st_dev), minor(about.st_dev), static_cast<unsigned long>(about.st_ino)};
  return true;
}

// The processes holding a flock on one of these files, from /proc/locks:
// "1: FLOCK  ADVISORY  WRITE 4242 00:1a:5678 0 EOF". Waiters ("->") hold nothing.
std::vector<int> FlockHolders(const std::vector<FileId>& files) {
  std::vector<int> pids;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, device;
    long pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;
    if (!(fields >> advisory >> access >> pid >> device)) continue;
    FileId id;
    if (std::sscanf(device.c_str(), "%x:%x:%lu", &id.major, &id.minor, &id.inode) != 3) continue;
    if (std::find(files.begin(), files.end(), id) == files.end()) continue;
    const int holder = pid > 0 ? static_cast<int>(pid) : 0;
    if (std::find(pids.begin(), pids.end(), holder) == pids.end()) pids.push_back(holder);
  }
  return pids;
}

struct CloseFolder {
  void operator()(DIR* folder) const { closedir(folder); }
};
using Folder = std::unique_ptr<DIR, CloseFolder>;

Folder OpenFolder(int parent, const char* name) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* folder = fdopendir(fd);
  if (!folder) close(fd);
  return Folder(folder);
}

// The processes with a descriptor on each of these nodes, of those whose
// descriptors this user may read. One walk serves every node, and each
// descriptor costs one readlinkat: a desktop holds tens of thousands of
// descriptors, and a walk for each of eight controllers took seconds.
// Processes come and go meanwhile: readdir ends a folder's walk at its end
// and at a failure alike (a process gone or denied), never the doctor's.
NodeOpeners OpenersOf(const std::vector<std::string>& nodes) {
  NodeOpeners openers;
  for (const std::string& node : nodes) openers[node];
  const Folder proc = OpenFolder(AT_FDCWD, "/proc");
  if (!proc) return openers;
  char target[PATH_MAX];
  while (const dirent* process = readdir(proc.get())) {
    const std::string_view name = process->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const Folder fds = OpenFolder(dirfd(proc.get()), (std::string(name) + "/fd").c_str());
    if (!fds) continue;
    const int pid = std::atoi(process->d_name);
    while (const dirent* fd = readdir(fds.get())) {
      const ssize_t length = readlinkat(dirfd(fds.get()), fd->d_name, target, sizeof target);
      if (length <= 0) continue;
      const auto node = openers.find(std::string_view(target, static_cast<std::size_t>(length)));
      if (node == openers.end()) continue;
      std::vector<int>& pids = node->second;
      if (pids.empty() || pids.back() != pid) pids.push_back(pid);
    }
  }
  return openers;
}

}  // namespace

std::vector<std::string> UdevRuleFolders() {
  const char* chosen = std::getenv("ZARVO_UDEV_RULES_DIRS");
  if (!chosen || !*chosen) return {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d"};
  std::vector<std::string> folders;
  std::istringstream list(chosen);
  for (std::string folder; std::getline(list, folder, ':');)
    if (!folder.empty()) folders.push_back(folder);
  return folders;
}

std::vector<RuleFile> CLinuxDoctorFacts::RuleFiles(const std::string& folder) {
  std::vector<RuleFile> files;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().extension() != ".rules") continue;
    // udev reads a file under a rules name, or what a link there leads to; it
    // passes over a FIFO, a device or a folder.
    std::error_code typeError;
    const fs::file_type type = entry->symlink_status(typeError).type();
    if (type != fs::file_type::regular && type != fs::file_type::symlink) continue;
    // A link to /dev/null masks a file of that name: the name is decided and
    // nothing granted, as for a link to anything else that is no readable
    // file, or a file past the cap. No device or FIFO is read.
    const RegularFileRead read = ReadRegularFile(entry->path().string(), kLargestRuleFile, LinkRule::Follow);
    files.push_back({entry->path().filename().string(),
                     read.outcome == RegularFileRead::Outcome::Read ? read.text : std::string()});
  }
  std::sort(files.begin(), files.end(), [](const RuleFile& a, const RuleFile& b) { return a.name < b.name; });
  return files;
}

std::vector<HidInterfaceInfo> CLinuxDoctorFacts::Interfaces() {
  std::vector<HidInterfaceInfo> present = m_Backend.Enumerate();
  // A new look at the system: who has these nodes open is asked afresh, in
  // one walk of /proc at the first HoldersOf.
  m_Openers.reset();
  m_Nodes.clear();
  for (const HidInterfaceInfo& device : present) m_Nodes.push_back(device.path);
  return present;
}

NodeAccess CLinuxDoctorFacts::AccessOf(const HidInterfaceInfo& device) {
  if (access(device.path.c_str(), R_OK | W_OK) == 0) return {true, ""};
  return {false, std::strerror(errno)};
}

std::vector<ControllerHolder> CLinuxDoctorFacts::HoldersOf(const HidInterfaceInfo& device) {
  // Our own lock files and the node lock of every run (ControllerLock.cpp).
  std::vector<FileId> locked;
  FileId id;
  for (const std::string& file : ControllerLockFiles(device, ControllerLockFolders()))
    if (IdOf(file, id)) locked.push_back(id);
  if (IdOf(device.path, id)) locked.push_back(id);

  std::vector<ControllerHolder> holders;
  for (int pid : FlockHolders(locked)) holders.push_back({HoldKind::Lock, pid, pid ? ProgramOf(pid) : ""});
  if (!m_Openers || !m_Openers->contains(device.path)) {
    if (std::find(m_Nodes.begin(), m_Nodes.end(), device.path) == m_Nodes.end()) m_Nodes.push_back(device.path);
    m_Openers = OpenersOf(m_Nodes);
  }
  for (int pid : m_Openers->at(device.path)) {
    const bool known = std::any_of(holders.begin(), holders.end(), [pid](const ControllerHolder& h) { return h.pid == pid; });
    if (!known) holders.push_back({HoldKind::OpenNode, pid, ProgramOf(pid)});
  }
  return holders;
}

bool CLinuxDoctorFacts::Privileged() { return geteuid() == 0; }

}  // namespace zarvo
