#pragma once
// The Linux backend: hidapi over hidraw for enumeration and reports, a libudev
// monitor on the hidraw subsystem for arrival and removal.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "family/UdevRule.h"
#include "hid/HidBackend.h"

namespace zarvo {

// Opens a device node as open(2) does: the descriptor, or -1 with errno set.
using NodeOpener = std::function<int(const char* path, int flags)>;

class CHidapiBackend final : public IHidBackend {
 public:
  // The clock paces the retries of an open that udev has not yet granted; the
  // opener (open(2) when empty) is where a test refuses access, which a root
  // process never sees from the system.
  explicit CHidapiBackend(IClock& clock, NodeOpener opener = {});
  ~CHidapiBackend() override;
  CHidapiBackend(const CHidapiBackend&) = delete;
  CHidapiBackend& operator=(const CHidapiBackend&) = delete;

  // Every hidraw interface once, ordered by path with node numbers compared
  // as numbers (hidraw2 before hidraw10).
  std::vector<HidInterfaceInfo> Enumerate() override;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error = nullptr) override;
  // A libudev monitor; when none can be had, one that re-enumerates at most
  // once a second and reports what it finds as Removal, Arrival and
  // TreeChanged. Either may outlive the backend, not the clock.
  // Arrivals that a monitor hands out mark the time from which a refused
  // open is retried.
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override;
  // flock on a file under /run/lock named by the USB port, and on each
  // hidraw node of the controller that the run opens.
  std::unique_ptr<IControllerLock> TryLock(const HidInterfaceInfo& device) override;

 private:
  struct ArrivalState;
  // The node's descriptor, or -1 with the reason in savedErrno.
  int OpenNodeWithRetry(const std::string& path, int& savedErrno);

  IClock& m_Clock;
  NodeOpener m_OpenNode;
  std::shared_ptr<ArrivalState> m_Arrival;
};

// The path order of Enumerate: digit runs compare by value.
bool NodePathLess(const std::string& a, const std::string& b);

// What a read that hidapi failed (-1) means for the device. hidapi fails a read
// both when the device has gone and when a signal interrupts its wait, and a
// stray signal must not end an update. readErrno is errno right after the read,
// cleared before it: after a hang-up seen by poll(), hidapi up to 0.13 leaves
// it at 0 and later versions set EIO. Anything but a sign of a vanished device
// counts as a time-out.
ReadStatus FailedReadStatus(int readErrno, bool nodePresent);

// hidapi's read waits in poll(), which a signal ends early (EINTR) whatever
// the handler's flags. A signal must never change the timing of an exchange:
// the read goes on for the rest of its time. attempt(ms, errno) is one read of
// at most ms that sets the errno it ended with; now() counts milliseconds on
// the steady clock. Returns the last attempt's result.
int ReadForWholeTime(int timeoutMs, const std::function<int(int ms, int& error)>& attempt,
                     const std::function<Millis()>& now, int& error);

}  // namespace zarvo
