#include "base/RegularFileRead.h"

#include <system_error>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "base/Utf8Path.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using Outcome = RegularFileRead::Outcome;

RegularFileRead Ended(Outcome outcome, fs::file_type type = fs::file_type::unknown, std::string reason = {}) {
  RegularFileRead read;
  read.outcome = outcome;
  read.type = type;
  read.reason = std::move(reason);
  return read;
}

#ifndef _WIN32
fs::file_type TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return fs::file_type::regular;
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISLNK(mode)) return fs::file_type::symlink;
  if (S_ISFIFO(mode)) return fs::file_type::fifo;
  if (S_ISCHR(mode)) return fs::file_type::character;
  if (S_ISBLK(mode)) return fs::file_type::block;
  if (S_ISSOCK(mode)) return fs::file_type::socket;
  return fs::file_type::unknown;
}

std::string ErrnoText(int code) { return std::generic_category().message(code); }
#endif

}  // namespace

RegularFileRead ReadRegularFile(const std::string& path, std::size_t limit, LinkRule links) {
  const bool follow = links == LinkRule::Follow;
#ifdef _WIN32
  // Windows has no FIFOs among files, and a device name such as NUL is no
  // regular file to status(); the check and the open are not one step here.
  const fs::path name = PathFromUtf8(path);
  std::error_code error;
  const fs::file_status status = follow ? fs::status(name, error) : fs::symlink_status(name, error);
  if (status.type() == fs::file_type::not_found) return Ended(Outcome::Missing);
  if (error) return Ended(Outcome::Unreadable, fs::file_type::unknown, error.message());
  if (status.type() == fs::file_type::symlink) return Ended(Outcome::Link, status.type());
  if (status.type() != fs::file_type::regular) return Ended(Outcome::NotRegular, status.type());
  const std::uintmax_t size = fs::file_size(name, error);
  if (!error && size > limit) {
    RegularFileRead read = Ended(Outcome::TooLarge, status.type());
    read.size = size;
    return read;
  }
  std::ifstream file(name, std::ios::binary);
  if (!file) return Ended(Outcome::Unreadable, status.type(), "cannot open it");
  RegularFileRead read = Ended(Outcome::Read, status.type());
  read.text.resize(limit + 1);
  file.read(read.text.data(), static_cast<std::streamsize>(read.text.size()));
  read.text.resize(static_cast<std::size_t>(file.gcount()));
#else
  // A look before the open keeps a device from being opened at all (an open
  // may do something to it); O_NONBLOCK keeps a FIFO put there in between
  // from blocking the open, and fstat after it decides.
  struct stat before {};
  if ((follow ? stat(path.c_str(), &before) : lstat(path.c_str(), &before)) != 0)
    return errno == ENOENT ? Ended(Outcome::Missing)
                           : Ended(Outcome::Unreadable, fs::file_type::unknown, ErrnoText(errno));
  if (S_ISLNK(before.st_mode)) return Ended(Outcome::Link, fs::file_type::symlink);
  if (!S_ISREG(before.st_mode)) return Ended(Outcome::NotRegular, TypeOf(before.st_mode));
  if (static_cast<std::uintmax_t>(before.st_size) > limit) {
    RegularFileRead read = Ended(Outcome::TooLarge, fs::file_type::regular);
    read.size = static_cast<std::uintmax_t>(before.st_size);
    return read;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    if (errno == ENOENT) return Ended(Outcome::Missing);
    if (errno == ELOOP && !follow) return Ended(Outcome::Link, fs::file_type::symlink);
    return Ended(Outcome::Unreadable, fs::file_type::regular, ErrnoText(errno));
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0) {
    const int code = errno;
    close(fd);
    return Ended(Outcome::Unreadable, fs::file_type::unknown, ErrnoText(code));
  }
  if (!S_ISREG(opened.st_mode)) {
    close(fd);
    return Ended(Outcome::NotRegular, TypeOf(opened.st_mode));
  }
  RegularFileRead read = Ended(Outcome::Read, fs::file_type::regular);
  // One byte past the limit tells a file that grew since the look.
  read.text.resize(limit + 1);
  std::size_t got = 0;
  while (got < read.text.size()) {
    const ssize_t n = ::read(fd, read.text.data() + got, read.text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      close(fd);
      return Ended(Outcome::Unreadable, fs::file_type::regular, ErrnoText(code));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  read.text.resize(got);
#endif
  read.size = read.text.size();
  if (read.size > limit) {
    read.outcome = Outcome::TooLarge;
    read.text.clear();
  }
  return read;
}

}  // namespace zarvo
