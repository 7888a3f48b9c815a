#pragma once
// Makes reading one folder fail part way, as it does when the folder is
// removed or denied during a walk (the /proc/PID/fd of a process that ends):
// readdir gives up with EIO after a number of entries, so that
// std::filesystem::directory_iterator's increment fails there. Each opening
// of the folder has that many entries, so a walk made after another one
// fails at the same place. The test program's own readdir and closedir stand
// in front of the C library's; they pass every other folder through. One at
// a time, on the test's thread.
#include <set>
#include <string>

namespace zarvo::test {

class CFailingReaddir {
 public:
  // entries: how many entries readdir gives each opening besides "." and "..".
  CFailingReaddir(const std::string& folder, int entries);
  ~CFailingReaddir();
  CFailingReaddir(const CFailingReaddir&) = delete;
  CFailingReaddir& operator=(const CFailingReaddir&) = delete;

  // Whether a walk of the folder met the failure.
  bool Failed() const;
  // The names that walks of the folder were given before the failure.
  std::set<std::string> Given() const;
};

}  // namespace zarvo::test
