#include "support/FailingReaddir.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zarvo::test {
namespace {

std::atomic<bool> g_Armed{false};
dev_t g_Device = 0;
ino_t g_Inode = 0;
std::atomic<int> g_Left{0};
std::atomic<bool> g_Failed{false};

}  // namespace

CFailingReaddir::CFailingReaddir(const std::string& folder, int entries) {
  struct stat about {};
  if (stat(folder.c_str(), &about) != 0) return;
  g_Device = about.st_dev;
  g_Inode = about.st_ino;
  g_Left = entries;
  g_Failed = false;
  g_Armed = true;
}

CFailingReaddir::~CFailingReaddir() { g_Armed = false; }

bool CFailingReaddir::Failed() const { return g_Failed; }

}  // namespace zarvo::test

extern "C" struct dirent* readdir(DIR* folder) {
  using namespace zarvo::test;
  using Readdir = struct dirent* (*)(DIR*);
  static const auto real = reinterpret_cast<Readdir>(dlsym(RTLD_NEXT, "readdir"));
  struct stat about {};
  if (!g_Armed || fstat(dirfd(folder), &about) != 0 || about.st_dev != g_Device || about.st_ino != g_Inode)
    return real(folder);
  struct dirent* entry = real(folder);
  if (!entry || std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) return entry;
  if (g_Left-- > 0) return entry;
  g_Failed = true;
  errno = EIO;
  return nullptr;
}
