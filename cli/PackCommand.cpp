#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include "hid/win32/Win32.h"
#include "hid/win32/WideText.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "cli/Commands.h"
#include "cli/TextEscape.h"
#include "image/FirmwareHeader.h"
#include "image/ImageFile.h"
#include "protocol/AddressTable.h"
#include "update/Preflight.h"

namespace zarvo::cli {
namespace {

#ifdef _WIN32
using NativeString = std::wstring;
std::string LastErrorReason() { return SystemErrorText(GetLastError()); }
#else
using NativeString = std::string;
std::string LastErrorReason() { return std::generic_category().message(errno); }
#endif

NativeString Native(const std::filesystem::path& path) {
#ifdef _WIN32
  return path.wstring();
#else
  return path.string();
#endif
}

// The output as it is before the image replaces it.
struct ExistingOutput {
  // Where the new image goes: the output, or the file an existing link points to
  // (replacing the link by the image would leave its target as it was).
  std::filesystem::path target;
#ifndef _WIN32
  std::optional<struct stat> status;  // when there is a file to replace
#endif
};

struct Refusal {
  int exitCode;
  std::string message;
};

Refusal CannotWrite(const std::string& path, const std::string& reason) {
  return {kExitCannotCreate, "cannot write " + path + ": " + reason};
}

// Only a regular file is replaced: renaming over /dev/null or a FIFO would
// remove it, and a folder is no image.
std::optional<Refusal> CheckOutput(const std::string& path, ExistingOutput& existing) {
  existing.target = PathFromUtf8(path);
  const Refusal notRegular{kExitCannotRead, path + " is not a regular file"};
#ifdef _WIN32
  const std::wstring wide = existing.target.wstring();
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::nullopt;
    return CannotWrite(path, LastErrorReason());
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return notRegular;
  // NUL, CON and pipes have attributes too; only their type tells.
  const HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return CannotWrite(path, LastErrorReason());
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (type != FILE_TYPE_DISK) return notRegular;
  if (attributes & FILE_ATTRIBUTE_READONLY) return CannotWrite(path, SystemErrorText(ERROR_ACCESS_DENIED));
#else
  struct stat link, status;
  if (::lstat(path.c_str(), &link) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return CannotWrite(path, LastErrorReason());
  }
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) return CannotWrite(path, "it is a link to a missing file");
    return CannotWrite(path, LastErrorReason());
  }
  if (!S_ISREG(status.st_mode)) return notRegular;
  // Renaming over a file needs no right to it: one the user may not write
  // is refused as writing into it would be.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return CannotWrite(path, LastErrorReason());
  if (S_ISLNK(link.st_mode)) {
    std::error_code error;
    existing.target = std::filesystem::canonical(existing.target, error);
    if (error) return CannotWrite(path, error.message());
  }
  existing.status = status;
#endif
  return std::nullopt;
}

// The image is written beside the output under a name of its own and takes
// the output's name only when it is complete and on the disk: a full disk, an
// error or a crash leaves the output as it was.
class CReplacement {
 public:
  CReplacement() = default;
  CReplacement(const CReplacement&) = delete;
  CReplacement& operator=(const CReplacement&) = delete;
  ~CReplacement() { Abandon(); }

  bool Create(const ExistingOutput& existing);
  bool Write(ByteSpan bytes);
  // Flushes it to the disk and renames it over the output.
  bool Commit();
  // The system's reason for the last failure.
  const std::string& Reason() const { return m_Reason; }

 private:
  bool Fail() {
    m_Reason = LastErrorReason();
    return false;
  }
  void Abandon();

  std::filesystem::path m_Target, m_Temporary;
  std::string m_Reason;
  bool m_Created = false;
  bool m_Committed = false;
#ifdef _WIN32
  HANDLE m_Handle = INVALID_HANDLE_VALUE;
#else
  int m_Fd = -1;
#endif
};

bool CReplacement::Create(const ExistingOutput& existing) {
  m_Target = existing.target;
  std::filesystem::path folder = m_Target.parent_path();
  if (folder.empty()) folder = ".";
  // ".name.XXXXXX" stays within the longest name a folder takes.
  NativeString name = Native(m_Target.filename());
  if (name.size() > 200) name.resize(200);
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    NativeString unique;
    for (int i = 0; i < 6; ++i) unique += static_cast<NativeString::value_type>(kLetters[pick(random)]);
    const NativeString dot(1, '.');
    m_Temporary = folder / (dot + name + dot + unique);
#ifdef _WIN32
    m_Handle = CreateFileW(m_Temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_Handle != INVALID_HANDLE_VALUE) {
      m_Created = true;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) return Fail();
#else
    // 0666 so that the umask gives a new image the mode any new file gets.
    m_Fd = ::open(m_Temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (m_Fd >= 0) {
      m_Created = true;
      if (existing.status) {
        // The image replaces the old file with its mode, and its owner when
        // the user may give it (root packing into another user's folder).
        if (::fchmod(m_Fd, existing.status->st_mode & 07777) != 0) return Fail();
        [[maybe_unused]] const int owned = ::fchown(m_Fd, existing.status->st_uid, existing.status->st_gid);
      }
      return true;
    }
    if (errno != EEXIST) return Fail();
#endif
  }
  m_Reason = "no unused name for a temporary file beside it";
  return false;
}

bool CReplacement::Write(ByteSpan bytes) {
  while (!bytes.empty()) {
#ifdef _WIN32
    DWORD written = 0;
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

bool CReplacement::Commit() {
#ifdef _WIN32
  if (!FlushFileBuffers(m_Handle)) return Fail();
  const bool closed = CloseHandle(m_Handle) != 0;
  m_Handle = INVALID_HANDLE_VALUE;
  if (!closed) return Fail();
  if (!MoveFileExW(m_Temporary.c_str(), m_Target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Fail();
#else
  if (::fsync(m_Fd) != 0) return Fail();
  const int closed = ::close(m_Fd);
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

void CReplacement::Abandon() {
#ifdef _WIN32
  if (m_Handle != INVALID_HANDLE_VALUE) CloseHandle(m_Handle);
  m_Handle = INVALID_HANDLE_VALUE;
  if (m_Created && !m_Committed) DeleteFileW(m_Temporary.c_str());
#else
  if (m_Fd >= 0) ::close(m_Fd);
  m_Fd = -1;
  if (m_Created && !m_Committed) ::unlink(m_Temporary.c_str());
#endif
  m_Created = false;
}

}  // namespace

int RunPack(const PackOptions& options, COutput& output) {
  const std::string payloadName = Escaped(options.payloadPath);
  const std::string outputName = Escaped(options.outputPath);
  CImageFile payload;
  std::string error;
  if (!payload.Open(options.payloadPath, &error)) {
    output.Err() << "zarvo-update: " << Escaped(error) << '\n';
    return kExitCannotRead;
  }
  // The payload is copied block by block, so packing a large payload takes no
  // more memory than a small one.
  const std::uint64_t payloadSize = payload.Size();
  if (payloadSize == 0) {
    output.Err() << "zarvo-update: " << payloadName << " is empty; an image needs a payload\n";
    return kExitImageRefused;
  }
  if (payloadSize > 0xFFFFFFFFu - kHeaderSize) {
    output.Err() << "zarvo-update: " << payloadName << " is too large for an image\n";
    return kExitImageRefused;
  }
  // Under any name, replacing the payload by the image would lose the payload.
  if (payload.IsSameFile(options.outputPath)) {
    output.Err() << "zarvo-update: the output is the payload itself: " << outputName << '\n';
    return kExitUsage;
  }
  ExistingOutput existing;
  if (const auto refusal = CheckOutput(options.outputPath, existing)) {
    output.Err() << "zarvo-update: " << Escaped(refusal->message) << '\n';
    return refusal->exitCode;
  }

  qv_firmware_header header;
  header.version = options.version;
  header.beta = options.beta;
  header.pid = options.pid;
  header.fileContent = static_cast<std::uint32_t>(payloadSize);
  // By default the erase starts where the loader for this product code writes.
  header.eraseAddress = options.eraseAddress.value_or(AddressesForProductCode(options.pid).writeBase);
  // An image whose erase misses what it writes is refused by every update.
  if (const std::string problem = EraseRangeProblem(header); !problem.empty() && !options.force) {
    output.Err() << "zarvo-update: " << problem << " (--force writes it all the same)\n";
    return kExitUsage;
  }
  const auto headerBytes = EncodeHeader(header);

  CReplacement image;
  const auto cannotWrite = [&] {
    output.Err() << "zarvo-update: cannot write " << outputName << ": " << Escaped(image.Reason()) << '\n';
    return kExitCannotCreate;
  };
  if (!image.Create(existing) || !image.Write(headerBytes)) return cannotWrite();
  std::vector<std::uint8_t> block(64 * 1024);
  std::uint64_t copied = 0;
  // Up to one byte more than the size: a payload that grows while it is
  // copied is noticed as well as one that shrinks.
  while (copied <= payloadSize) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), payloadSize + 1 - copied));
    const std::size_t n = payload.ReadAt(copied, MutableByteSpan(block.data(), want));
    if (n == 0) break;
    if (!image.Write(ByteSpan(block.data(), n))) return cannotWrite();
    copied += n;
  }
  if (const std::string reason = payload.ReadError(); !reason.empty()) {
    output.Err() << "zarvo-update: cannot read " << payloadName << ": " << Escaped(reason) << '\n';
    return kExitCannotRead;
  }
  if (copied != payloadSize) {
    // The header would lie about the payload.
    output.Err() << "zarvo-update: " << payloadName << " changed while it was read\n";
    return kExitCannotRead;
  }
  if (!image.Commit()) return cannotWrite();
  if (output.Json())
    output.Out() << JsonText({{"path", options.outputPath}, {"fileContent", header.fileContent}}) << '\n';
  else
    output.Out() << "wrote " << outputName << " (" << header.fileContent << " payload bytes)\n";
  return FinishOutput(output, kExitOk);
}

}  // namespace zarvo::cli
