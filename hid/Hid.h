#pragma once
// CHid: the tool's one report channel to the controller (open, one timed read,
// four writes). Discovery, the notification registration and the controller
// locks are operations of the channel too, since every caller thinks of them
// as "the controller this channel talks to"; their work is done in
// hid/Discovery, hid/NotificationRegistration and hid/ControllerLocks.
//
// Result values of ReadHid: 0 a report arrived, 258 time-out, 128 no open read
// handle or the device is gone. Writes return nonzero when the report went out.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hid/ControllerLocks.h"
#include "hid/Discovery.h"
#include "hid/HidBackend.h"
#include "hid/Identity.h"
#include "hid/NotificationRegistration.h"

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

  // --- the channel ---

  // Opens the interface that discovery found last. A handle that this
  // replaces stays alive only while an operation that started on it is still
  // running, then it is closed.
  int OpenDevice();
  void SetReadTimeout(std::uint32_t ms) { m_ReadTimeout = ms; }
  std::uint32_t ReadTimeout() const { return m_ReadTimeout; }
  std::uint32_t ReadHid(std::uint8_t* dest, std::uint8_t count);
  int WriteHid(const std::uint8_t* data, std::uint8_t count);
  int WriteHid81(const std::uint8_t* data, std::uint8_t count);
  int WriteHidWithId(const std::uint8_t* data, std::uint8_t reportId, std::uint8_t count);
  int WriteHidRaw(const std::uint8_t* data, std::uint8_t count);

  // True when the open handle has found its device gone: loops end at once then.
  bool DeviceGone() const;
  // The last write failed because the system gave up waiting for it.
  bool LastWriteUnconfirmed() const;
  // The system's reason for the last failed write, empty when it gave none.
  std::string LastWriteError() const;
  bool IsOpen() const;
  // Why the last OpenDevice failed (empty after a success).
  std::string LastOpenError() const;

  // The path that OpenDevice opens: the interface discovery found last, also
  // after it has gone. Empty until then.
  const std::string& DevicePath() const { return m_DevicePath; }
  // The interface discovery found last: its path, IDs and USB port.
  const HidInterfaceInfo& DeviceInfo() const { return m_DeviceInfo; }
  // Aims the channel at this interface as a discovery that found it would,
  // without touching the identity flags: for a caller that has enumerated
  // the controllers itself. Its port names its lock.
  void UseInterface(const HidInterfaceInfo& device);

  // --- discovery ---

  // Which interfaces the following discoveries look at.
  void SetDiscoveryFilter(DiscoveryFilter filter) { m_Filter = std::move(filter); }
  // 1 when a known controller was found: its path becomes the one OpenDevice
  // opens, its row the only identity flag set, and the handle through which
  // it was found goes to `handle`. 0 otherwise: the path and the flags keep
  // their values. Either way LastDiscovery() says what this one met.
  int FindDevice(std::unique_ptr<IHidDevice>& handle);
  // One discovery, whose handle is closed at once; the first presence check
  // also registers for notifications when nobody has yet.
  int IsDevicePresent();
  // What the last discovery found and what it had to pass over.
  const DiscoveryResult& LastDiscovery() const { return m_LastDiscovery; }

  // --- arrival and removal notifications ---

  // Asks for the notification source once; a front end that watches
  // arrivals calls it before its first presence check.
  int RegisterHidNotification() { return m_DevNotify.Register(m_Backend); }
  bool NotifyRegistered() const { return m_DevNotify.Attempted(); }
  // The notification source, or null.
  IDeviceMonitor* Notifications() const { return m_DevNotify.Source(); }

  // --- the controller lock ---

  // One program per controller: the lock of the controller found last (by
  // its port), held from the first exchange of a run to its end. True when
  // it is held (now or already); false when another program holds it.
  bool AcquireLock() { return m_Locks.Acquire(LockTarget()); }
  // Lets go of the lock of the controller found last / of every one held.
  void ReleaseLock() { m_Locks.Release(LockTarget()); }
  void ReleaseAllLocks() { m_Locks.ReleaseAll(); }
  bool HoldsLock() const { return m_Locks.Holds(LockTarget()); }

 private:
  std::shared_ptr<IHidDevice> WriteHandle() const;
  std::shared_ptr<IHidDevice> ReadHandle() const;
  int WriteBytes(const std::uint8_t* bytes, std::size_t length);
  // The interface found last, with its path even when it came without one.
  HidInterfaceInfo LockTarget() const;

  IHidBackend& m_Backend;
  DeviceKindFlags& m_Kinds;
  mutable std::mutex m_HandleLock;  // guards the two handle pointers
  std::shared_ptr<IHidDevice> m_WriteHandle;
  std::shared_ptr<IHidDevice> m_ReadHandle;
  std::string m_DevicePath;
  // The interface found last: its path, IDs and USB port.
  HidInterfaceInfo m_DeviceInfo;
  // Set by OpenDevice on the GUI thread while a worker reads.
  std::atomic<std::uint32_t> m_ReadTimeout{10};
  CNotificationRegistration m_DevNotify;
  std::string m_LastOpenError;
  DiscoveryFilter m_Filter;
  DiscoveryResult m_LastDiscovery;
  CControllerLocks m_Locks;

  // Reports of WriteHid and WriteHid81 are built here and never cleared, so
  // the bytes a write does not fill go out as an earlier write left them (the
  // tail after a short command frame, the 64th data byte of a 0x81 request).
  // They mean nothing to the controller, but they are part of the traffic its
  // loaders have always been sent, and the channel keeps that traffic byte
  // for byte: clearing them would put reports on the wire that no loader was
  // ever tried with. m_WriteLock keeps two writers from mixing their bytes.
  std::mutex m_WriteLock;
  std::array<std::uint8_t, 65> sharedReportBuffer{};
};

}  // namespace zarvo
