/*
 * Recognises one folder by its device and inode and counts down the entries each open DIR* of it
 * may still give. The constructor arms this, readdir and closedir consult the shared globals, and
 * the destructor disarms it.
 */
#include "support/FailingReaddir.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

namespace zarvo::test {
namespace {

std::atomic<bool> g_Armed{false};
dev_t g_Device = 0;
ino_t g_Inode = 0;
int g_Entries = 0;
// What each open DIR* of the folder still gives; closedir forgets it, since
// a later opendir may return the same pointer.
std::map<DIR*, int> g_Left;
std::set<std::string> g_Given;
std::atomic<bool> g_Failed{false};

bool IsTheFolder(DIR* folder) {
  struct stat about {};
  // Comparing identity instead of the name also catches the folder when it is opened through
  // another path or a symlink.
  return g_Armed && fstat(dirfd(folder), &about) == 0 && about.st_dev == g_Device && about.st_ino == g_Inode;
}

}  // namespace

CFailingReaddir::CFailingReaddir(const std::string& folder, int entries) {
  struct stat about {};
  // A folder that stat cannot reach leaves the hook unarmed.
  if (stat(folder.c_str(), &about) != 0) return;
  g_Device = about.st_dev;
  g_Inode = about.st_ino;
  g_Entries = entries;
  g_Left.clear();
  g_Given.clear();
  g_Failed = false;
  g_Armed = true;
}

CFailingReaddir::~CFailingReaddir() {
  g_Armed = false;
  g_Left.clear();
}

bool CFailingReaddir::Failed() const { return g_Failed; }

std::set<std::string> CFailingReaddir::Given() const { return g_Given; }

}  // namespace zarvo::test

extern "C" struct dirent* readdir(DIR* folder) {
  using namespace zarvo::test;
  using Readdir = struct dirent* (*)(DIR*);
  // RTLD_NEXT skips this definition; calling readdir by name would recurse.
  static const auto real = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
  if (!IsTheFolder(folder)) return real(folder);
  struct dirent* entry = real(folder);
  // A real end comes before the count, so a folder with too few entries ends normally.
  if (!entry || std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) return entry;
  const auto left = g_Left.try_emplace(folder, g_Entries).first;
  // With 2 entries, the count goes 2, 1, 0: two names pass and the third read fails.
  if (left->second-- > 0) {
    g_Given.insert(entry->d_name);
    return entry;
  }
  g_Failed = true;
  // Null also means the end; errno tells them apart.
  errno = EIO;
  return nullptr;
}

extern "C" int closedir(DIR* folder) {
  using namespace zarvo::test;
  using Closedir = int (*)(DIR*);
  static const auto real = reinterpret_cast<Closedir>(dlsym(RTLD_NEXT, "closedir"));
  if (g_Armed) g_Left.erase(folder);
  return real(folder);
}
