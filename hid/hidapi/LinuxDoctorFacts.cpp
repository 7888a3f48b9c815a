#include "hid/hidapi/LinuxDoctorFacts.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hid/hidapi/ControllerLock.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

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

// The processes with a descriptor on this node, of those whose descriptors
// this user may read.
std::vector<int> NodeOpeners(const std::string& node) {
  std::vector<int> pids;
  std::error_code error;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::error_code denied;
    for (const fs::directory_entry& fd : fs::directory_iterator(process.path() / "fd", denied)) {
      std::error_code unreadable;
      if (fs::read_symlink(fd.path(), unreadable) == node) {
        pids.push_back(std::atoi(name.c_str()));
        break;
      }
    }
  }
  return pids;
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
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".rules") continue;
    // A link to /dev/null masks a file of that name and reads as empty.
    files.push_back({name, ReadWhole(entry.path().string())});
  }
  std::sort(files.begin(), files.end(), [](const RuleFile& a, const RuleFile& b) { return a.name < b.name; });
  return files;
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
  for (int pid : NodeOpeners(device.path)) {
    const bool known = std::any_of(holders.begin(), holders.end(), [pid](const ControllerHolder& h) { return h.pid == pid; });
    if (!known) holders.push_back({HoldKind::OpenNode, pid, ProgramOf(pid)});
  }
  return holders;
}

bool CLinuxDoctorFacts::Privileged() { return geteuid() == 0; }

}  // namespace zarvo
