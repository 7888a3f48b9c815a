#include "hid/hidapi/HidapiBackend.h"

#include <fcntl.h>
#include <hidapi/hidapi.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>

#include "hid/hidapi/ControllerLock.h"
#include "hid/hidapi/PollingMonitor.h"
#include "hid/hidapi/ReportDescriptor.h"
#include "hid/hidapi/UdevMonitor.h"

namespace zarvo {

namespace {

// udev applies the access rule a moment after the node appears, so an open
// right after an arrival may be refused. Such an open is retried for about a
// second, every 100 ms; an arrival counts as recent for three seconds.
constexpr Millis kAccessRetryWindowMs = 1000;
constexpr Millis kAccessRetryPauseMs = 100;
constexpr Millis kRecentArrivalMs = 3000;

// Input reports are read as 65 bytes: a report ID and the 64 data bytes.
constexpr std::size_t kReadAreaSize = kInputReportDataSize + 1;

// The time of poll()'s own time-out, which is real whatever clock the backend has.
Millis SteadyMillis() {
  return static_cast<Millis>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
}

// hidapi keeps its error text and its device list in process-wide state, so
// the calls that touch them run one at a time.
std::mutex& HidapiLock() {
  static std::mutex lock;
  return lock;
}

std::string Narrow(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  for (; *text; ++text) {
    const auto c = static_cast<std::uint32_t>(*text);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool AccessRefused(int error) { return error == EACCES || error == EPERM; }

// A read or write also fails for reasons other than unplugging; the node
// having gone from /dev is what tells them apart.
bool NodeRemoved(const std::string& path) { return access(path.c_str(), F_OK) != 0 && errno == ENOENT; }

std::string AccessDeniedText(const std::string& path) {
  return "no permission to open " + path +
         " for reading and writing. The udev rule " + kUdevRuleName +
         " gives the user at the seat access to the controller; install it in /etc/udev/rules.d "
         "(cmake --install puts it in lib/udev/rules.d), reload the rules with "
         "'sudo udevadm control --reload-rules && sudo udevadm trigger', then plug the controller in again";
}

// The report descriptor of an open hidraw node, or nothing when the node does
// not answer as hidraw does.
std::optional<std::vector<std::uint8_t>> ReadReportDescriptor(int fd) {
  int size = 0;
  if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) return std::nullopt;
  hidraw_report_descriptor descriptor{};
  descriptor.size = static_cast<std::uint32_t>(size);
  if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) return std::nullopt;
  return std::vector<std::uint8_t>(descriptor.value, descriptor.value + descriptor.size);
}

std::vector<HidInterfaceInfo> EnumerateInterfaces() {
  std::vector<HidInterfaceInfo> found;
  {
    std::lock_guard lock(HidapiLock());
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* info = list; info; info = info->next) {
      if (info->path) found.push_back({info->path, info->vendor_id, info->product_id, {}});
    }
    hid_free_enumeration(list);
  }
  // hidapi lists a node once per top-level usage; one entry per node is enough.
  std::stable_sort(found.begin(), found.end(),
                   [](const HidInterfaceInfo& a, const HidInterfaceInfo& b) { return NodePathLess(a.path, b.path); });
  found.erase(std::unique(found.begin(), found.end(),
                          [](const HidInterfaceInfo& a, const HidInterfaceInfo& b) { return a.path == b.path; }),
              found.end());
  for (HidInterfaceInfo& info : found) info.port = UsbPortOfHidraw(info.path);
  return found;
}

class CHidapiDevice final : public IHidDevice {
 public:
  CHidapiDevice(hid_device* device, std::string path, bool numberedReports)
      : m_Device(device), m_Path(std::move(path)), m_NumberedReports(numberedReports) {}
  ~CHidapiDevice() override { hid_close(m_Device); }
  CHidapiDevice(const CHidapiDevice&) = delete;
  CHidapiDevice& operator=(const CHidapiDevice&) = delete;

  bool Write(ByteSpan report) override {
    if (report.empty() || m_Gone) return false;
    errno = 0;
    const int written = hid_write(m_Device, report.data(), report.size());
    // hidapi's own text for it is process-wide; errno is this thread's.
    const int error = errno;
    if (written == static_cast<int>(report.size())) {
      SetWriteError({});
      return true;
    }
    if (written < 0) {
      SetWriteError(error ? std::strerror(error) : "the write failed");
      if (NodeRemoved(m_Path)) m_Gone = true;
    } else {
      SetWriteError("only " + std::to_string(written) + " of " + std::to_string(report.size()) +
                    " bytes were written");
    }
    return false;
  }

  std::string LastWriteError() const override {
    std::lock_guard lock(m_ErrorLock);
    return m_WriteError;
  }

  ReadStatus Read(InputReport& data, std::uint32_t timeoutMs) override {
    if (m_Gone) return ReadStatus::Gone;
    std::array<std::uint8_t, kReadAreaSize> area{};
    const int timeout = static_cast<int>(std::min<std::uint32_t>(timeoutMs, INT_MAX));
    // hidapi keeps no error code, only a text and not for every failure, so
    // errno is what tells an interrupted wait from a hang-up.
    int readErrno = 0;
    const int got = ReadForWholeTime(
        timeout,
        [&](int ms, int& error) {
          errno = 0;
          const int result = hid_read_timeout(m_Device, area.data(), area.size(), ms);
          error = errno;
          return result;
        },
        SteadyMillis, readErrno);
    if (got == 0) return ReadStatus::Timeout;
    if (got < 0) {
      const ReadStatus status = FailedReadStatus(readErrno, !NodeRemoved(m_Path));
      if (status == ReadStatus::Gone) m_Gone = true;
      return status;
    }
    // hidraw puts the report ID first only for numbered reports.
    const std::size_t skip = m_NumberedReports ? 1 : 0;
    const std::size_t length = static_cast<std::size_t>(got);
    data.fill(0);
    if (length > skip) {
      std::copy_n(area.begin() + static_cast<std::ptrdiff_t>(skip), std::min(length - skip, data.size()), data.begin());
    }
    return ReadStatus::Report;
  }

  bool IsGone() const override { return m_Gone; }

 private:
  void SetWriteError(std::string text) {
    std::lock_guard lock(m_ErrorLock);
    m_WriteError = std::move(text);
  }

  hid_device* m_Device;
  std::string m_Path;
  bool m_NumberedReports;
  std::atomic<bool> m_Gone{false};
  mutable std::mutex m_ErrorLock;  // the writer sets the text; the run reads it when it ends
  std::string m_WriteError;
};

}  // namespace

bool NodePathLess(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t iEnd = i;
      std::size_t jEnd = j;
      while (iEnd < a.size() && a[iEnd] == '0') ++iEnd;  // leading zeros carry no value
      while (jEnd < b.size() && b[jEnd] == '0') ++jEnd;
      std::size_t iStart = iEnd;
      std::size_t jStart = jEnd;
      while (iEnd < a.size() && isDigit(a[iEnd])) ++iEnd;
      while (jEnd < b.size() && isDigit(b[jEnd])) ++jEnd;
      const std::size_t iLen = iEnd - iStart;
      const std::size_t jLen = jEnd - jStart;
      if (iLen != jLen) return iLen < jLen;
      const int order = a.compare(iStart, iLen, b, jStart, jLen);
      if (order != 0) return order < 0;
      i = iEnd;
      j = jEnd;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
  return a < b;  // equal by value ("07" and "7"): fall back to the plain text order
}

ReadStatus FailedReadStatus(int readErrno, bool nodePresent) {
  if (!nodePresent) return ReadStatus::Gone;
  switch (readErrno) {
    case 0:       // poll() saw the node hung up (hidapi 0.13 sets no errno for it)
    case EIO:     // what hidraw's read gives once the device is disconnected
    case ENODEV:
    case ENXIO:
      return ReadStatus::Gone;
    default:      // EINTR (a read goes on after it, see ReadForWholeTime), or a failure that
                  // does not say the device has gone; the caller's bounded retries read again
      return ReadStatus::Timeout;
  }
}

int ReadForWholeTime(int timeoutMs, const std::function<int(int ms, int& error)>& attempt,
                     const std::function<Millis()>& now, int& error) {
  const Millis deadline = now() + static_cast<Millis>(std::max(timeoutMs, 0));
  int left = timeoutMs;
  for (;;) {
    const int got = attempt(left, error);
    if (got >= 0 || error != EINTR) return got;
    const Millis at = now();
    if (at >= deadline) {
      error = 0;
      return 0;  // the whole time has passed: a time-out, as without the signal
    }
    left = static_cast<int>(deadline - at);
  }
}

// When the monitors last saw a device arrive, on the backend's clock. Shared
// with the monitors, which may outlive the backend.
struct CHidapiBackend::ArrivalState {
  std::mutex lock;
  std::optional<Millis> last;

  void Note(Millis now) {
    std::lock_guard guard(lock);
    last = now;
  }
  bool Within(Millis now, Millis span) {
    std::lock_guard guard(lock);
    return last && now - *last <= span;
  }
};

CHidapiBackend::CHidapiBackend(IClock& clock, NodeOpener opener)
    : m_Clock(clock), m_OpenNode(std::move(opener)), m_Arrival(std::make_shared<ArrivalState>()) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { hid_init(); });
  if (!m_OpenNode) m_OpenNode = [](const char* path, int flags) { return ::open(path, flags); };
}

CHidapiBackend::~CHidapiBackend() = default;

std::vector<HidInterfaceInfo> CHidapiBackend::Enumerate() { return EnumerateInterfaces(); }

int CHidapiBackend::OpenNodeWithRetry(const std::string& path, int& savedErrno) {
  const Millis start = m_Clock.Now();
  const bool recentArrival = m_Arrival->Within(start, kRecentArrivalMs);
  for (;;) {
    const int fd = m_OpenNode(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) return fd;
    savedErrno = errno;
    if (!recentArrival || !AccessRefused(savedErrno)) return -1;
    if (m_Clock.Now() - start >= kAccessRetryWindowMs) return -1;
    m_Clock.SleepFor(kAccessRetryPauseMs);
  }
}

std::unique_ptr<IHidDevice> CHidapiBackend::Open(const std::string& path, OpenError* error) {
  auto fail = [error](std::string text, bool accessDenied = false) -> std::unique_ptr<IHidDevice> {
    if (error) *error = {std::move(text), accessDenied, accessDenied ? kUdevRuleName : ""};
    return nullptr;
  };

  // Our own open learns why access fails (hidapi does not keep errno) and
  // reads the report descriptor, which tells how input reports are framed.
  int openErrno = 0;
  const int fd = OpenNodeWithRetry(path, openErrno);
  if (fd < 0) {
    if (AccessRefused(openErrno)) return fail(AccessDeniedText(path), true);
    return fail("cannot open " + path + ": " + std::strerror(openErrno));
  }
  const auto descriptor = ReadReportDescriptor(fd);
  close(fd);
  if (!descriptor) return fail(path + " is not a hidraw device (its report descriptor cannot be read)");

  hid_device* device = nullptr;
  std::string hidapiError;
  {
    std::lock_guard lock(HidapiLock());
    device = hid_open_path(path.c_str());
    if (!device) hidapiError = Narrow(hid_error(nullptr));
  }
  if (!device) return fail("cannot open " + path + (hidapiError.empty() ? "" : ": " + hidapiError));
  return std::make_unique<CHidapiDevice>(device, path, UsesNumberedReports(*descriptor));
}

std::unique_ptr<IControllerLock> CHidapiBackend::TryLock(const HidInterfaceInfo& device) {
  return TryLockController(device, ControllerLockFolders());
}

std::unique_ptr<IDeviceMonitor> CHidapiBackend::CreateMonitor() {
  auto arrival = m_Arrival;
  IClock& clock = m_Clock;
  auto noteArrival = [arrival, &clock] { arrival->Note(clock.Now()); };
  if (auto monitor = CUdevMonitor::Create(noteArrival, EnumerateInterfaces, m_Clock)) return monitor;
  return std::make_unique<CPollingMonitor>(EnumerateInterfaces, m_Clock, noteArrival);
}

}  // namespace zarvo
