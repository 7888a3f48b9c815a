#pragma once
// The platform layer under the report channel: enumerate HID interfaces, open
// one for reading and writing, write one output report, read one input report
// with a time-out. Implementations: hidapi (hid/hidapi/) and the simulated bus
// (sim/). Framing is settled here: a write carries the report ID in byte 0; a
// read hands back the 64 data bytes without any report ID.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wire/ByteOrder.h"

namespace zarvo {

inline constexpr std::size_t kInputReportDataSize = 64;
using InputReport = std::array<std::uint8_t, kInputReportDataSize>;

struct HidInterfaceInfo {
  std::string path;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // The USB port the device sits on ("1-2.3" on Linux): it stays the same
  // when the device leaves and comes back under another identity. Empty
  // when the system does not tell.
  std::string port;
};

// Held by one program while it uses a controller; released when destroyed,
// and by the system when the program ends, however it ends.
class IControllerLock {
 public:
  virtual ~IControllerLock() = default;
  // Holds this interface of the same controller too (the node it comes back
  // on as its loader), before the first exchange on it; false when another
  // program holds that interface. A lock that names only the port holds it
  // already.
  virtual bool Extend(const HidInterfaceInfo& device) {
    (void)device;
    return true;
  }
};

enum class ReadStatus { Report, Timeout, Gone };

class IHidDevice {
 public:
  virtual ~IHidDevice() = default;
  // Writes exactly these bytes as one output report (report ID first).
  virtual bool Write(ByteSpan report) = 0;
  virtual ReadStatus Read(InputReport& data, std::uint32_t timeoutMs) = 0;
  // True once a read or write found the device gone.
  virtual bool IsGone() const = 0;
  // True when the last Write failed because the system gave up waiting for
  // it: the report may have reached the device all the same.
  virtual bool LastWriteUnconfirmed() const { return false; }
  // What the system said when the last Write failed ("No such device"):
  // empty after a write that went out, or when the system said nothing.
  virtual std::string LastWriteError() const { return {}; }
};

enum class DeviceEvent { TreeChanged, Arrival, Removal };

// Arrival and removal notifications. FileDescriptor() is >= 0 when the source
// can be watched with poll() or a socket notifier; TakeEvents(0) then drains.
// It turns -1 when the source is gone for good: a watcher then polls.
class IDeviceMonitor {
 public:
  virtual ~IDeviceMonitor() = default;
  virtual int FileDescriptor() const { return -1; }
  // Returns the events that come within timeoutMs (all that are pending, or an
  // empty list when none came in time).
  virtual std::vector<DeviceEvent> TakeEvents(std::uint32_t timeoutMs) = 0;
};

// Why an interface could not be opened.
struct OpenError {
  std::string text;           // for people, in English, with the system's reason
  bool accessDenied = false;  // the user may not open it (the interface is there)
  // Where the system grants that access: the udev rule that a package
  // installs, on systems that have one; empty elsewhere.
  std::string udevRule;
};

class IHidBackend {
 public:
  virtual ~IHidBackend() = default;
  // Present interfaces in a stable order.
  virtual std::vector<HidInterfaceInfo> Enumerate() = 0;
  // Null when the interface cannot be opened for reading and writing; the
  // reason then goes to *error when given.
  virtual std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error = nullptr) = 0;
  // Null when no notification source can be had.
  virtual std::unique_ptr<IDeviceMonitor> CreateMonitor() = 0;
  // Takes the lock of the controller on this interface's port without
  // waiting; null when another program holds it. The lock names the port,
  // so it still holds when the controller comes back as its loader.
  virtual std::unique_ptr<IControllerLock> TryLock(const HidInterfaceInfo& device) = 0;
};

}  // namespace zarvo
