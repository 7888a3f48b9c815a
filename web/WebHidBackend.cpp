#include "web/WebHidBackend.h"

#include <emscripten.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "web/Suspension.h"

namespace zarvo {
namespace {

// "id vendor product\n" per connected granted device; the caller frees it.
EM_JS(char*, HidEnumerate, (), {
  const text = Module.zarvoHid.enumerate();
  const size = lengthBytesUTF8(text) + 1;
  const buffer = _malloc(size);
  stringToUTF8(text, buffer, size);
  return buffer;
});
// A handle (> 0) on the device; else 0, and the reason in the error buffer.
EM_ASYNC_JS(int, HidOpen, (int id, char* error, int errorSize), {
  const opened = await Module.zarvoHid.open(id);
  if (typeof opened === "number") return opened;
  stringToUTF8(opened, error, errorSize);
  return 0;
});
EM_JS(void, HidClose, (int handle), { Module.zarvoHid.close(handle); });
// 1 when the browser took the report.
EM_ASYNC_JS(int, HidSend, (int handle, int reportId, const unsigned char* data, int size), {
  return await Module.zarvoHid.send(handle, reportId, HEAPU8.slice(data, data + size));
});
// 1: a report was copied into data; 0: none is waiting; -1: the device is gone.
EM_JS(int, HidTake, (int handle, unsigned char* data), { return Module.zarvoHid.take(handle, data); });
EM_JS(int, HidIsGone, (int handle), { return Module.zarvoHid.isGone(handle) ? 1 : 0; });
EM_JS(int, HidCreateMonitor, (), { return Module.zarvoHid.createMonitor(); });
EM_JS(void, HidDropMonitor, (int monitor), { Module.zarvoHid.dropMonitor(monitor); });
// The next event of that monitor: 0 none, 1 arrival, 2 removal.
EM_JS(int, HidTakeEvent, (int monitor), { return Module.zarvoHid.takeEvent(monitor); });
// The page's controller lock: 1 taken, 0 held by another page, -1 the browser
// has no lock service.
EM_ASYNC_JS(int, HidTakeLock, (), { return await Module.zarvoHid.takeLock(); });
EM_JS(void, HidReleaseLock, (), { Module.zarvoHid.releaseLock(); });

constexpr const char* kPathPrefix = "webhid:";

class CWebHidDevice final : public IHidDevice {
 public:
  CWebHidDevice(IClock& clock, int handle) : m_Clock(clock), m_Id(handle) {}
  ~CWebHidDevice() override { HidClose(m_Id); }

  bool Write(ByteSpan report) override {
    if (report.empty() || m_Gone) return false;
    // The browser takes the report ID apart from the bytes after it.
    CSuspension suspended;
    const bool sent = HidSend(m_Id, report[0], report.data() + 1, static_cast<int>(report.size() - 1)) == 1;
    if (!sent && HidIsGone(m_Id)) m_Gone = true;
    return sent;
  }

  ReadStatus Read(InputReport& data, std::uint32_t timeoutMs) override {
    const Millis deadline = m_Clock.Now() + timeoutMs;
    std::mutex mutex;
    std::condition_variable arrived;
    std::unique_lock lock(mutex);
    for (;;) {
      const int taken = HidTake(m_Id, data.data());
      if (taken > 0) return ReadStatus::Report;
      if (taken < 0) {
        m_Gone = true;
        return ReadStatus::Gone;
      }
      if (m_Clock.Now() >= deadline) return ReadStatus::Timeout;
      m_Clock.WaitUntil(lock, arrived, deadline);
    }
  }

  bool IsGone() const override { return m_Gone; }

 private:
  IClock& m_Clock;
  int m_Id;
  bool m_Gone = false;
};

class CWebHidMonitor final : public IDeviceMonitor {
 public:
  explicit CWebHidMonitor(IClock& clock) : m_Clock(clock), m_Id(HidCreateMonitor()) {}
  ~CWebHidMonitor() override { HidDropMonitor(m_Id); }

  std::vector<DeviceEvent> TakeEvents(std::uint32_t timeoutMs) override {
    const Millis deadline = m_Clock.Now() + timeoutMs;
    std::mutex mutex;
    std::condition_variable arrived;
    std::unique_lock lock(mutex);
    std::vector<DeviceEvent> events;
    for (;;) {
      while (const int event = HidTakeEvent(m_Id))
        events.push_back(event == 1 ? DeviceEvent::Arrival : DeviceEvent::Removal);
      if (!events.empty() || m_Clock.Now() >= deadline) return events;
      m_Clock.WaitUntil(lock, arrived, deadline);
    }
  }

 private:
  IClock& m_Clock;
  int m_Id;
};

}  // namespace

// The browser's lock, taken once for the page however many controllers the
// core has locked, and let go with the last of them.
class CHeldLock {
 public:
  explicit CHeldLock(bool taken) : m_Taken(taken) {}
  ~CHeldLock() {
    if (m_Taken) HidReleaseLock();
  }
  CHeldLock(const CHeldLock&) = delete;
  CHeldLock& operator=(const CHeldLock&) = delete;

 private:
  bool m_Taken;
};

namespace {

class CPageLock final : public IControllerLock {
 public:
  explicit CPageLock(std::shared_ptr<CHeldLock> held) : m_Held(std::move(held)) {}

 private:
  std::shared_ptr<CHeldLock> m_Held;
};

}  // namespace

std::vector<HidInterfaceInfo> CWebHidBackend::Enumerate() {
  char* text = HidEnumerate();
  std::istringstream lines(text);
  std::free(text);
  std::vector<HidInterfaceInfo> found;
  int id = 0;
  unsigned vendor = 0;
  unsigned product = 0;
  while (lines >> id >> vendor >> product) {
    found.push_back({kPathPrefix + std::to_string(id), static_cast<std::uint16_t>(vendor),
                     static_cast<std::uint16_t>(product), {}});
  }
  return found;
}

std::unique_ptr<IHidDevice> CWebHidBackend::Open(const std::string& path, OpenError* error) {
  const std::string prefix(kPathPrefix);
  if (path.rfind(prefix, 0) != 0) {
    if (error) *error = {"cannot open " + path + ": not a WebHID device", false, {}};
    return nullptr;
  }
  const int id = std::atoi(path.c_str() + prefix.size());
  char reason[256] = {};
  int handle = 0;
  {
    CSuspension suspended;
    handle = HidOpen(id, reason, sizeof reason);
  }
  if (!handle) {
    if (error) *error = {"cannot open " + path + ": " + reason, false, {}};
    return nullptr;
  }
  return std::make_unique<CWebHidDevice>(m_Clock, handle);
}

std::unique_ptr<IDeviceMonitor> CWebHidBackend::CreateMonitor() { return std::make_unique<CWebHidMonitor>(m_Clock); }

std::unique_ptr<IControllerLock> CWebHidBackend::TryLock(const HidInterfaceInfo&) {
  // The core locks the controller and, after its switch, the loader by its
  // own path; both are the one lock that this page holds already.
  if (auto held = m_Held.lock()) return std::make_unique<CPageLock>(std::move(held));
  // A call made while the module waits for the browser cannot wait for the
  // browser's answer: the lock is not had.
  if (ModuleSuspended()) return nullptr;
  int taken = 0;
  {
    CSuspension suspended;
    taken = HidTakeLock();
  }
  if (taken == 0) return nullptr;
  // Without a lock service (taken < 0) the page holds nothing, and two pages
  // can write one controller at once, as before there was a lock.
  auto held = std::make_shared<CHeldLock>(taken > 0);
  m_Held = held;
  return std::make_unique<CPageLock>(std::move(held));
}

}  // namespace zarvo
