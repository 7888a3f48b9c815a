#include "image/ImageFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/SystemError.h"
#include "base/Utf8Path.h"
#include "wire/Crc.h"

namespace zarvo {

namespace {

// 64-bit offsets on both systems: long is 32 bits on Windows.
int Seek(std::FILE* file, std::uint64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<__int64>(offset), whence);
#else
  return fseeko(file, static_cast<off_t>(offset), whence);
#endif
}

std::int64_t Tell(std::FILE* file) {
#ifdef _WIN32
  return _ftelli64(file);
#else
  return ftello(file);
#endif
}

std::string ErrnoReason(int error) { return std::generic_category().message(error); }

std::FILE* CannotRead(const std::string& path, const std::string& reason, std::string& error) {
  error = "cannot read " + path + ": " + reason;
  return nullptr;
}

std::FILE* NotRegular(const std::string& path, std::string& error) {
  error = path + " is not a regular file";
  return nullptr;
}

#ifdef _WIN32

std::FILE* OpenRegularFile(const std::string& path, std::string& error) {
  const std::wstring wide = PathFromUtf8(path).wstring();
  // Others may read the image too, but not write it while the update reads it.
  const HANDLE handle =
      CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // A folder opens only with backup semantics; "Access is denied" would not say what is wrong.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return NotRegular(path, error);
    return CannotRead(path, SystemErrorReason(code), error);
  }
  // CON, NUL, COM1 and pipes open like files.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return NotRegular(path, error);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    const int code = errno;
    CloseHandle(handle);
    return CannotRead(path, ErrnoReason(code), error);
  }
  std::FILE* file = _fdopen(fd, "rb");
  if (!file) {
    const int code = errno;
    _close(fd);
    return CannotRead(path, ErrnoReason(code), error);
  }
  return file;
}

#else

std::FILE* OpenRegularFile(const std::string& path, std::string& error) {
  // Looked at before it is opened: opening a device may already do something
  // (a tape rewinds, a watchdog starts).
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return CannotRead(path, ErrnoReason(errno), error);
  if (!S_ISREG(status.st_mode)) return NotRegular(path, error);
  // Something else may be put at the path in between: without O_NONBLOCK the
  // open of a FIFO waits for a writer, for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return CannotRead(path, ErrnoReason(errno), error);
  const auto fail = [fd](int code) {
    ::close(fd);
    return code;
  };
  if (::fstat(fd, &status) != 0) return CannotRead(path, ErrnoReason(fail(errno)), error);
  if (!S_ISREG(status.st_mode)) {
    fail(0);
    return NotRegular(path, error);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return CannotRead(path, ErrnoReason(fail(errno)), error);
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) return CannotRead(path, ErrnoReason(fail(errno)), error);
  return file;
}

#endif

}  // namespace

bool CImageFile::Open(const std::string& path, std::string* error) {
  Close();
  m_Position = 0;
  m_ReadErrno = 0;
  m_OpenError.clear();
  m_File = OpenRegularFile(path, m_OpenError);
  if (!m_File && error) *error = m_OpenError;
  return m_File != nullptr;
}

void CImageFile::Close() {
  if (m_File) std::fclose(m_File);
  m_File = nullptr;
}

std::uint64_t CImageFile::Size() const {
  if (!m_File) return 0;
  const std::int64_t here = Tell(m_File);
  Seek(m_File, 0, SEEK_END);
  const std::int64_t end = Tell(m_File);
  Seek(m_File, static_cast<std::uint64_t>(here), SEEK_SET);
  return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

std::uint64_t CImageFile::Position() const { return m_File ? m_Position : 0; }

std::string CImageFile::ReadError() const { return m_ReadErrno != 0 ? ErrnoReason(m_ReadErrno) : std::string(); }

bool CImageFile::IsSameFile(const std::string& path) const {
  if (!m_File) return false;
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION open{}, other{};
  const auto openHandle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(m_File)));
  if (!GetFileInformationByHandle(openHandle, &open)) return false;
  // No access asked: only the identity is read, whoever holds the file.
  const HANDLE handle = CreateFileW(PathFromUtf8(path).wstring().c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool read = GetFileInformationByHandle(handle, &other) != 0;
  CloseHandle(handle);
  return read && open.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         open.nFileIndexHigh == other.nFileIndexHigh && open.nFileIndexLow == other.nFileIndexLow;
#else
  struct stat open, other;
  return ::fstat(fileno(m_File), &open) == 0 && ::stat(path.c_str(), &other) == 0 && open.st_dev == other.st_dev &&
         open.st_ino == other.st_ino;
#endif
}

std::size_t CImageFile::Read(MutableByteSpan dest) {
  errno = 0;
  const std::size_t n = std::fread(dest.data(), 1, dest.size(), m_File);
  if (n < dest.size() && std::ferror(m_File)) {
    m_ReadErrno = errno != 0 ? errno : EIO;
    std::clearerr(m_File);
  }
  m_Position += n;
  return n;
}

std::size_t CImageFile::ReadAt(std::uint64_t offset, MutableByteSpan dest) {
  if (!m_File) return 0;
  if (offset != m_Position || std::feof(m_File)) {
    if (Seek(m_File, offset, SEEK_SET) != 0) return 0;
    m_Position = offset;
  }
  return Read(dest);
}

std::uint32_t CImageFile::Crc32OfWholeFile(std::uint64_t prefixLength, std::uint32_t* prefixCrc) {
  CCrc32 crc;
  CCrc32 prefix;
  if (!m_File) return crc.Value();
  Seek(m_File, 0, SEEK_SET);
  m_Position = 0;
  std::array<std::uint8_t, 64 * 1024> block;
  std::size_t n;
  while ((n = Read(block)) > 0) {
    const ByteSpan got(block.data(), n);
    crc.Update(got);
    const std::uint64_t start = m_Position - n;
    if (start < prefixLength) prefix.Update(got.first(static_cast<std::size_t>(std::min<std::uint64_t>(n, prefixLength - start))));
  }
  if (prefixCrc) *prefixCrc = prefix.Value();
  return crc.Value();
}

}  // namespace zarvo
