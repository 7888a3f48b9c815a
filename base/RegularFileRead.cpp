#include "base/RegularFileRead.h"

#include <algorithm>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "base/SystemError.h"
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

RegularFileRead TooLargeAt(std::uintmax_t size) {
  RegularFileRead read = Ended(Outcome::TooLarge, fs::file_type::regular);
  read.size = size;
  return read;
}

// Reads into text through readSome(buffer, room), which gives the bytes it
// read, 0 at the end or -1 on a fault. The room is the size the file had at
// the look and one byte more, which tells a file that grew since; such a
// file is read on up to one byte past the limit. False on a fault.
template <typename ReadSome>
bool ReadUpToLimit(std::string& text, std::uintmax_t size, std::size_t limit, ReadSome readSome) {
  text.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit)) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() > limit) break;
      text.resize(text.size() + std::min(text.size(), limit + 1 - text.size()));
    }
    const long long n = readSome(text.data() + got, text.size() - got);
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return true;
}

#ifdef _WIN32
bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// A link on Windows is a reparse point (a symbolic link or a junction), which
// the standard library's symlink_status does not see with this toolchain.
bool IsReparsePoint(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

class CHandleCloser {
 public:
  explicit CHandleCloser(HANDLE handle) : m_Handle(handle) {}
  ~CHandleCloser() { CloseHandle(m_Handle); }
  CHandleCloser(const CHandleCloser&) = delete;
  CHandleCloser& operator=(const CHandleCloser&) = delete;

 private:
  HANDLE m_Handle;
};
#else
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
  // regular file to status(). The look before the open keeps a device from
  // being opened at all; the open handle then decides, so that a link put
  // there in between is seen too.
  const fs::path name = PathFromUtf8(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = GetLastError();
    return IsMissing(code) ? Ended(Outcome::Missing)
                           : Ended(Outcome::Unreadable, fs::file_type::unknown, SystemErrorReason(code));
  }
  if (!follow && IsReparsePoint(attributes)) return Ended(Outcome::Link, fs::file_type::symlink);
  std::error_code error;
  const fs::file_status status = follow ? fs::status(name, error) : fs::symlink_status(name, error);
  if (status.type() == fs::file_type::not_found) return Ended(Outcome::Missing);
  if (error) return Ended(Outcome::Unreadable, fs::file_type::unknown, error.message());
  if (status.type() != fs::file_type::regular) return Ended(Outcome::NotRegular, status.type());
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open would go through a link.
  const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return IsMissing(code) ? Ended(Outcome::Missing)
                           : Ended(Outcome::Unreadable, fs::file_type::regular, SystemErrorReason(code));
  }
  const CHandleCloser closer(file);
  BY_HANDLE_FILE_INFORMATION opened{};
  if (!GetFileInformationByHandle(file, &opened))
    return Ended(Outcome::Unreadable, fs::file_type::unknown, SystemErrorReason(GetLastError()));
  if (!follow && IsReparsePoint(opened.dwFileAttributes)) return Ended(Outcome::Link, fs::file_type::symlink);
  if ((opened.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Ended(Outcome::NotRegular, fs::file_type::directory);
  if (GetFileType(file) != FILE_TYPE_DISK) return Ended(Outcome::NotRegular, fs::file_type::unknown);
  const std::uintmax_t size = (std::uintmax_t{opened.nFileSizeHigh} << 32) | opened.nFileSizeLow;
  if (size > limit) return TooLargeAt(size);
  RegularFileRead read = Ended(Outcome::Read, fs::file_type::regular);
  const bool whole = ReadUpToLimit(read.text, size, limit, [&](char* buffer, std::size_t room) -> long long {
    DWORD n = 0;
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(room, MAXDWORD));
    return ReadFile(file, buffer, asked, &n, nullptr) ? static_cast<long long>(n) : -1;
  });
  if (!whole) return Ended(Outcome::Unreadable, fs::file_type::regular, SystemErrorReason(GetLastError()));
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
  if (static_cast<std::uintmax_t>(before.st_size) > limit) return TooLargeAt(static_cast<std::uintmax_t>(before.st_size));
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
  // The file opened may be another than the one looked at, or have grown.
  if (static_cast<std::uintmax_t>(opened.st_size) > limit) {
    close(fd);
    return TooLargeAt(static_cast<std::uintmax_t>(opened.st_size));
  }
  RegularFileRead read = Ended(Outcome::Read, fs::file_type::regular);
  const bool whole = ReadUpToLimit(read.text, static_cast<std::uintmax_t>(opened.st_size), limit,
                                   [&](char* buffer, std::size_t room) -> long long {
                                     ssize_t n;
                                     do n = ::read(fd, buffer, room);
                                     while (n < 0 && errno == EINTR);
                                     return n;
                                   });
  const int code = errno;
  close(fd);
  if (!whole) return Ended(Outcome::Unreadable, fs::file_type::regular, ErrnoText(code));
#endif
  read.size = read.text.size();
  if (read.size > limit) {
    read.outcome = Outcome::TooLarge;
    read.text.clear();
  }
  return read;
}

}  // namespace zarvo
