#pragma once
// Files the tool writes (a packed image, a trace): written beside the target
// under a name of their own and renamed over it only when complete and on the
// disk, so that a full disk, an error or a crash leaves the earlier file as
// it was.
#include <filesystem>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zarvo {

class CFileReplacement {
 public:
  enum class Target {
    Replaceable,  // nothing there yet, or a regular file the user may write (through a link too)
    NotRegular,   // a folder, a device, a FIFO: a rename would take its place
    Refused,      // cannot be written; Reason() says why
  };

  CFileReplacement() = default;
  CFileReplacement(const CFileReplacement&) = delete;
  CFileReplacement& operator=(const CFileReplacement&) = delete;
  ~CFileReplacement() { Abandon(); }

  // Looks at what the path holds now; Create goes on only after Replaceable.
  Target Examine(const std::string& path);
  bool Create();
  bool Write(std::span<const std::uint8_t> bytes);
  // Flushes it to the disk and renames it over the target.
  bool Commit();
  // The system's reason for the last failure.
  const std::string& Reason() const { return m_Reason; }

 private:
  bool Fail();
  void Abandon();

  std::filesystem::path m_Target, m_Temporary;
#ifndef _WIN32
  std::optional<struct stat> m_Existing;  // the file it replaces, for its mode and owner
#endif
  std::string m_Reason;
  bool m_Created = false;
  bool m_Committed = false;
#ifdef _WIN32
  void* m_Handle = nullptr;
#else
  int m_Fd = -1;
#endif
};

// Writes the whole text to path: through a replacement where the path holds
// nothing or a regular file, else straight into what is there (a device such
// as /dev/null, or a FIFO with a reader), which no rename may take the place
// of. False with the reason when it could not.
bool WriteWholeFile(const std::string& path, std::string_view text, std::string* reason);

// Whether the two paths name one file (same device and inode, whatever the
// names or links); false when either cannot be looked at.
bool IsSameFile(const std::string& first, const std::string& second);

}  // namespace zarvo
