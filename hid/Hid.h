#pragma once
// CHid: the tool's one report channel to the controller, and discovery of a
// known controller by its USB identity.
//
// Result values of ReadHid: 0 a report arrived, 258 time-out, 128 no open read
// handle or the device is gone. Writes return nonzero when the report went out.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "hid/HidBackend.h"
#include "hid/Identity.h"

namespace zarvo {

inline constexpr std::uint32_t kReadOk = 0;
inline constexpr std::uint32_t kReadTimeout = 258;
inline constexpr std::uint32_t kReadAbandoned = 128;

class CHid {
 public:
  CHid(IHidBackend& backend, DeviceKindFlags& kinds);
  virtual ~CHid();
  CHid(const CHid&) = delete;
  CHid& operator=(const CHid&) = delete;

  // Opens m_DevicePath. A handle that this replaces stays alive only while an
  // operation that started on it is still running, then it is closed.
  int OpenDevice();
  void SetReadTimeout(std::uint32_t ms) { m_ReadTimeout = ms; }
  std::uint32_t ReadHid(std::uint8_t* dest, std::uint8_t count);
  int WriteHid(const std::uint8_t* data, std::uint8_t count);
  int WriteHid81(const std::uint8_t* data, std::uint8_t count);
  int WriteHidWithId(const std::uint8_t* data, std::uint8_t reportId, std::uint8_t count);
  int WriteHidRaw(const std::uint8_t* data, std::uint8_t count);

  // One program per controller: the lock of the controller found last (by
  // its port), held from the first exchange of a run to its end. True when
  // it is held (now or already); false when another program holds it.
  bool AcquireLock();
  // Lets go of the lock of the controller found last / of every one held.
  void ReleaseLock();
  void ReleaseAllLocks();
  bool HoldsLock() const;

  // Discovery.
  int FindDevice(std::unique_ptr<IHidDevice>& handle);
  int IsDevicePresent();
  int RegisterHidNotification();

  // True when the open handle has found its device gone: loops end at once then.
  bool DeviceGone() const;
  // The last write failed because the system gave up waiting for it.
  bool LastWriteUnconfirmed() const;
  bool IsOpen() const;
  // The notification source made by RegisterHidNotification, or null.
  IDeviceMonitor* Notifications() const { return m_DevNotify.get(); }
  // Why the last OpenDevice failed (empty after a success).
  std::string LastOpenError() const;

  std::string m_DevicePath;
  // The interface found last: its path, IDs and USB port.
  HidInterfaceInfo m_DeviceInfo;
  // When set, discovery looks at this interface only (a user's choice of
  // controller when several are attached).
  std::string m_OnlyPath;
  // Interfaces discovery passes over: other controllers than the one a run
  // follows through its switch into the loader.
  std::set<std::string> m_ExcludedPaths;
  // Why the last known interface that discovery passed over could not be
  // opened ("KindC at /dev/hidraw3: ..."), empty when none was.
  std::string m_SkippedReason;
  // The last known interface that discovery could not open because the user
  // may not, when the last discovery met one.
  struct DeniedController {
    std::string path;
    DeviceKind kind;
    OpenError error;
  };
  std::optional<DeniedController> m_Denied;
  std::uint32_t m_ReadTimeout = 10;
  int m_NotifyRegistered = 0;

  // Reports of WriteHid and WriteHid81 are built here and never cleared: bytes
  // a write does not fill go out as an earlier write left them.
  std::array<std::uint8_t, 65> sharedReportBuffer{};

 private:
  std::shared_ptr<IHidDevice> WriteHandle() const;
  std::shared_ptr<IHidDevice> ReadHandle() const;
  int WriteBytes(const std::uint8_t* bytes, std::size_t length);

  IHidBackend& m_Backend;
  DeviceKindFlags& m_Kinds;
  mutable std::mutex m_HandleLock;  // guards the two handle pointers
  std::shared_ptr<IHidDevice> m_WriteHandle;
  std::shared_ptr<IHidDevice> m_ReadHandle;
  std::string m_LastOpenError;
  std::mutex m_WriteLock;  // one writer at a time in sharedReportBuffer
  std::unique_ptr<IDeviceMonitor> m_DevNotify;
  // The port (or, without one, the path) that names the lock of the
  // controller found last.
  std::string LockKey() const;
  mutable std::mutex m_LockLock;  // guards m_Locks: a worker ends a run, the GUI thread starts one
  std::map<std::string, std::unique_ptr<IControllerLock>> m_Locks;
};

}  // namespace zarvo
