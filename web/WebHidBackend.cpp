#include "web/WebHidBackend.h"

#include <emscripten.h>

#include <cstdlib>
#include <mutex>

#include "web/PageMessages.h"
#include "web/Suspension.h"

namespace zarvo {
namespace {

// The granted devices that are connected: [{id, vendorId, productId}].
EM_JS(char*, HidEnumerate, (), { return Module.zarvoGive(Module.zarvoHid.enumerate()); });
// {handle} on the device, or {reason} it cannot be opened.
EM_ASYNC_JS(char*, HidOpen, (int id), { return Module.zarvoGive(await Module.zarvoHid.open(id)); });
EM_JS(void, HidClose, (int handle), { Module.zarvoHid.close(handle); });
// 1 when the browser took the report.
EM_ASYNC_JS(int, HidSend, (int handle, int reportId, const unsigned char* data, int size), {
  return await Module.zarvoHid.send(handle, reportId, HEAPU8.slice(data, data + size));
});
// The bytes of the next report copied into data (64), or 0 when none is waiting.
EM_JS(int, HidTake, (int handle, unsigned char* data), { return Module.zarvoHid.take(handle, data); });
EM_JS(int, HidIsGone, (int handle), { return Module.zarvoHid.isGone(handle) ? 1 : 0; });
EM_JS(int, HidCreateMonitor, (), { return Module.zarvoHid.createMonitor(); });
EM_JS(void, HidDropMonitor, (int monitor), { Module.zarvoHid.dropMonitor(monitor); });
// The events of that monitor since it was last asked: ["arrival", "removal"].
EM_JS(char*, HidTakeEvents, (int monitor), { return Module.zarvoGive(Module.zarvoHid.takeEvents(monitor)); });
// The page's controller lock: "taken", "held" by another page, or "none" when
// the browser has no lock service.
EM_ASYNC_JS(char*, HidTakeLock, (), { return Module.zarvoGive(await Module.zarvoHid.takeLock()); });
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
      if (HidTake(m_Id, data.data()) > 0) return ReadStatus::Report;
      if (HidIsGone(m_Id)) {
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
      for (const nlohmann::json& name : TakeFromPage(HidTakeEvents(m_Id))) {
        if (name == "arrival") events.push_back(DeviceEvent::Arrival);
        if (name == "removal") events.push_back(DeviceEvent::Removal);
      }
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
  std::vector<HidInterfaceInfo> found;
  for (const nlohmann::json& device : TakeFromPage(HidEnumerate())) {
    if (!device.is_object()) continue;
    found.push_back({kPathPrefix + std::to_string(device.value("id", 0)), device.value<std::uint16_t>("vendorId", 0),
                     device.value<std::uint16_t>("productId", 0), {}});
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
  nlohmann::json opened;
  {
    CSuspension suspended;
    opened = TakeFromPage(HidOpen(id));
  }
  const int handle = opened.is_object() ? opened.value("handle", 0) : 0;
  if (!handle) {
    const std::string reason = opened.is_object() ? opened.value("reason", std::string("no answer")) : "no answer";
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
  nlohmann::json taken;
  {
    CSuspension suspended;
    taken = TakeFromPage(HidTakeLock());
  }
  // "held", or an answer this module does not know: another tab may hold it.
  if (taken != "taken" && taken != "none") return nullptr;
  // Without a lock service ("none") the page holds nothing, and two pages
  // can write one controller at once, as before there was a lock.
  auto held = std::make_shared<CHeldLock>(taken == "taken");
  m_Held = held;
  return std::make_unique<CPageLock>(std::move(held));
}

}  // namespace zarvo
