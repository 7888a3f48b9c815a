/*
 * Replaces a file's contents by writing them to a temporary file in the same folder and renaming
 * that over the target, so that a failure on the way leaves the old contents in place. The steps
 * build on each other in the order Examine, Create, Write, Commit: Examine settles the real
 * target, and each step that fails keeps a reason and returns false. Abandon closes and deletes
 * what was not committed. WriteWholeFile runs the sequence, but writes straight into a target that
 * is no regular file, such as a device or a FIFO.
 */
#include "base/FileReplacement.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "base/SystemError.h"
#include "base/Utf8Path.h"

namespace zarvo {
namespace {

#ifdef _WIN32
using NativeString = std::wstring;
std::string LastErrorReason() { return SystemErrorReason(GetLastError()); }
NativeString Native(const std::filesystem::path& path) { return path.wstring(); }
#else
using NativeString = std::string;
std::string LastErrorReason() { return std::generic_category().message(errno); }
NativeString Native(const std::filesystem::path& path) { return path.string(); }
#endif

}  // namespace

// Reads the system's last error, so it has to come right after the call that failed, before
// another call can overwrite that error.
bool CFileReplacement::Fail() {
  m_Reason = LastErrorReason();
  return false;
}

CFileReplacement::Target CFileReplacement::Examine(const std::string& path) {
  m_Target = PathFromUtf8(path);
  const auto refused = [this](std::string reason) {
    m_Reason = std::move(reason);
    return Target::Refused;
  };
#ifdef _WIN32
  const std::wstring wide = m_Target.wstring();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Only a missing file counts as new; a missing folder is reported as a different error and
    // refused here.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return Target::Replaceable;
    return refused(LastErrorReason());
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Target::NotRegular;
  // NUL, CON and pipes have attributes too; only their type tells.
  const HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return refused(LastErrorReason());
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (type != FILE_TYPE_DISK) return Target::NotRegular;
  if (attributes & FILE_ATTRIBUTE_READONLY) return refused(SystemErrorReason(ERROR_ACCESS_DENIED));
#else
  struct stat link, status;
  if (::lstat(path.c_str(), &link) != 0) {
    // A missing folder gives ENOENT as well, so it passes here and fails later, when Create opens
    // the temporary file.
    if (errno == ENOENT) return Target::Replaceable;
    return refused(LastErrorReason());
  }
  // lstat looked at the link itself and stat follows it, so ENOENT only at this second call means
  // that a link exists but its target does not.
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return refused("it is a link to a missing file");
    return refused(LastErrorReason());
  }
  if (!S_ISREG(status.st_mode)) return Target::NotRegular;
  // Renaming over a file needs no right to it: one the user may not write
  // is refused as writing into it would be.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return refused(LastErrorReason());
  if (S_ISLNK(link.st_mode)) {
    // Replacing the link by the file would leave its target as it was.
    std::error_code error;
    m_Target = std::filesystem::canonical(m_Target, error);
    if (error) return refused(error.message());
  }
  // Set only for a file that exists, after links were followed; Create takes the mode and owner
  // from it.
  m_Existing = status;
#endif
  return Target::Replaceable;
}

// The temporary file goes into the target's own folder because a rename cannot cross file systems.
// The exclusive open never takes over an existing file; a name already in use costs one of 100
// attempts, and any other error ends the search at once.
bool CFileReplacement::Create() {
  std::filesystem::path folder = m_Target.parent_path();
  if (folder.empty()) folder = ".";
  // ".name.XXXXXX" stays within the longest name a folder takes.
  NativeString name = Native(m_Target.filename());
  // The two dots and six random letters add 8, so a name cut to 200 makes 208, below the usual
  // limit of 255.
  if (name.size() > 200) name.resize(200);
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 random(std::random_device{}());
  // The array's size counts its closing NUL: 62 characters give 63, and 63 - 2 = 61 is the index
  // of the last one, '9'.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    NativeString unique;
    for (int i = 0; i < 6; ++i) unique += static_cast<NativeString::value_type>(kLetters[pick(random)]);
    const NativeString dot(1, '.');
    m_Temporary = folder / (dot + name + dot + unique);
#ifdef _WIN32
    const HANDLE handle =
        CreateFileW(m_Temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      m_Handle = handle;
      m_Created = true;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return Fail();
#else
    // 0666 so that the umask gives a new file the mode any new file gets.
    m_Fd = ::open(m_Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_Fd >= 0) {
      // Set before the mode is copied, so that Abandon also deletes the file when fchmod fails.
      m_Created = true;
      if (m_Existing) {
        // The new file replaces the old one with its mode, and its owner when
        // the user may give it (root writing into another user's folder).
        if (::fchmod(m_Fd, m_Existing->st_mode & 07777) != 0) return Fail();
        [[maybe_unused]] const int owned = ::fchown(m_Fd, m_Existing->st_uid, m_Existing->st_gid);
      }
      return true;
    }
    if (errno != EEXIST) return Fail();
#endif
  }
  m_Reason = "no unused name for a temporary file beside it";
  return false;
}

// One system call may take fewer bytes than it was given, so the loop drops what was written and
// offers the rest. Empty input succeeds at once and leaves an empty file.
bool CFileReplacement::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
#ifdef _WIN32
    DWORD written = 0;
    // The count is a 32-bit DWORD, so a call gets at most 1 GiB: 2.5 GiB takes at least three.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(m_Handle, bytes.data(), chunk, &written, nullptr)) return Fail();
#else
    const ssize_t written = ::write(m_Fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Fail();
#endif
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

// The data is flushed before the rename, so that the target's name never points to contents that
// have not reached the disk. The file is closed first too: on Windows it was opened without
// sharing, which would block the move.
bool CFileReplacement::Commit() {
#ifdef _WIN32
  if (!FlushFileBuffers(m_Handle)) return Fail();
  const bool closed = CloseHandle(m_Handle) != 0;
  m_Handle = nullptr;
  if (!closed) return Fail();
  if (!MoveFileExW(m_Temporary.c_str(), m_Target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Fail();
#else
  if (::fsync(m_Fd) != 0) return Fail();
  const int closed = ::close(m_Fd);
  // Cleared even when close failed, so that Abandon does not close the same number again.
  m_Fd = -1;
  if (closed != 0) return Fail();
  if (::rename(m_Temporary.c_str(), m_Target.c_str()) != 0) return Fail();
  // The new name reaches the disk with the folder.
  std::filesystem::path folder = m_Target.parent_path();
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
#endif
  m_Committed = true;
  return true;
}

// Closes before deleting, since Windows would not delete a file still open without sharing. After
// a successful Commit the file stays, and a second call finds nothing left to do.
void CFileReplacement::Abandon() {
#ifdef _WIN32
  if (m_Handle) CloseHandle(m_Handle);
  m_Handle = nullptr;
  if (m_Created && !m_Committed) DeleteFileW(m_Temporary.c_str());
#else
  if (m_Fd >= 0) ::close(m_Fd);
  m_Fd = -1;
  if (m_Created && !m_Committed) ::unlink(m_Temporary.c_str());
#endif
  m_Created = false;
}

namespace {

// Into a device or a FIFO as it is: nothing there to keep.
bool WriteInto(const std::string& path, std::string_view text, std::string* reason) {
#ifdef _WIN32
  std::ofstream file(PathFromUtf8(path), std::ios::binary);
  if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing writes out what the stream still buffers, so a late write error shows in its state
  // before the result is read.
  if (file) file.close();
  if (!file && reason) *reason = "cannot write to it";
  return static_cast<bool>(file);
#else
  // Without O_NONBLOCK the open of a FIFO nobody reads waits for ever; with it,
  // it fails at once.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // The reason is taken before the close, which could change errno; -1 means there is nothing to
  // close.
  const auto fail = [&](int fdToClose) {
    if (reason) *reason = LastErrorReason();
    if (fdToClose >= 0) ::close(fdToClose);
    return false;
  };
  if (fd < 0) return fail(-1);
  // Non-blocking mode was wanted for the open only: with it left on, a full pipe would fail the
  // write instead of waiting for its reader.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(fd);
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(fd);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) return fail(-1);
  return true;
#endif
}

}  // namespace

bool WriteWholeFile(const std::string& path, std::string_view text, std::string* reason) {
  CFileReplacement file;
  switch (file.Examine(path)) {
    case CFileReplacement::Target::NotRegular: return WriteInto(path, text, reason);
    case CFileReplacement::Target::Refused: break;
    case CFileReplacement::Target::Replaceable:
      // The first step that fails stops the chain, so the reason passed on below is that step's.
      if (file.Create() && file.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}) &&
          file.Commit())
        return true;
      break;
  }
  if (reason) *reason = file.Reason();
  return false;
}

// Compares the identity on disk, not the spelling, so a link and its target count as the same
// file. False also when either cannot be examined: even two equal paths to a missing file are not
// the same.
bool IsSameFile(const std::string& first, const std::string& second) {
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION info[2]{};
  const std::string* paths[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    // No access asked: only the identity is read, whoever holds the file.
    const HANDLE handle = CreateFileW(PathFromUtf8(*paths[i]).wstring().c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool read = GetFileInformationByHandle(handle, &info[i]) != 0;
    CloseHandle(handle);
    if (!read) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
#else
  struct stat a, b;
  return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
#endif
}

}  // namespace zarvo
