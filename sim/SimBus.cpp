#include "sim/SimBus.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "protocol/CommandFrame.h"
#include "protocol/VendorReports.h"

namespace zarvo {

namespace {

// hidraw keeps at most this many unread reports per open file and drops newer ones.
constexpr std::size_t kHandleQueueLimit = 64;

// The report shapes the controllers' descriptors allow, report ID first.
bool IsDeclaredReport(ByteSpan report) {
  if (report.empty()) return false;
  // Unnumbered reports (the command frames, VersionPoll) go out as 64 data
  // bytes behind a 0x00; the numbered vendor requests carry their ID in their 64.
  switch (report[0]) {
    case VersionPollReport::reportId::kValue: return report.size() == 1 + command_frame::Layout::kSize;
    case PadRequest::reportId::kValue: return report.size() == PadRequest::kSize;
    case AppRequest::reportId::kValue: return report.size() == AppRequest::kSize;
    default: return false;
  }
}

}  // namespace

// Everything the bus knows, behind one lock. Handles and monitors share it
// with the CSimBus object, so they may outlive that object; the state lives
// until the last of them has gone.
class CSimBusCore {
 public:
  explicit CSimBusCore(IClock& clock) : m_Clock(clock) {}

  std::size_t AddController(const SimControllerConfig& config) {
    std::lock_guard lock(m_Mutex);
    ProcessDue();
    m_Slots.push_back({std::make_unique<CSimController>(config)});
    const std::size_t index = m_Slots.size() - 1;
    Arrive(index, m_Clock.Now());
    return index;
  }

  std::size_t AddControllerAfter(const SimControllerConfig& config, Millis delayMs) {
    std::lock_guard lock(m_Mutex);
    ProcessDue();
    m_Slots.push_back({std::make_unique<CSimController>(config)});
    const std::size_t index = m_Slots.size() - 1;
    Schedule(m_Clock.Now() + delayMs, Happening{What::Return, index, m_Slots[index].epoch});
    return index;
  }

  void ScheduleUnplug(std::size_t index, Millis delayMs) {
    std::lock_guard lock(m_Mutex);
    ProcessDue();
    Schedule(m_Clock.Now() + delayMs, Happening{What::PullOut, index, 0});
  }

  void SchedulePlugIn(std::size_t index, Millis delayMs) {
    std::lock_guard lock(m_Mutex);
    ProcessDue();
    Schedule(m_Clock.Now() + delayMs, Happening{What::PlugBack, index, 0});
  }

  std::size_t ControllerCount() {
    std::lock_guard lock(m_Mutex);
    return m_Slots.size();
  }

  // Each simulated controller has a port of its own, which it keeps through
  // every re-enumeration, as a real one keeps its hub port.
  static std::string PortOf(std::size_t index) { return "sim-port-" + std::to_string(index + 1); }

  // The locks programs hold, by port: one bus is one machine.
  bool Lock(const std::string& key) {
    std::lock_guard lock(m_Mutex);
    return m_Locked.insert(key).second;
  }
  void Unlock(const std::string& key) {
    std::lock_guard lock(m_Mutex);
    m_Locked.erase(key);
  }

  CSimController& Controller(std::size_t index) {
    std::lock_guard lock(m_Mutex);
    return *m_Slots.at(index).controller;
  }

  void WithController(std::size_t index, const std::function<void(CSimController&)>& fn) {
    std::lock_guard lock(m_Mutex);
    ProcessDue();
    fn(*m_Slots.at(index).controller);
  }

  bool IsPresent(std::size_t index) {
    std::lock_guard lock(m_Mutex);
    ProcessDue();
    return m_Slots.at(index).present;
  }

  std::string PathOf(std::size_t index) {
    std::lock_guard lock(m_Mutex);
    ProcessDue();
    const Slot& slot = m_Slots.at(index);
    return slot.present ? PathOfSession(slot.session) : std::string();
  }

  void ScheduleHandEntry(std::size_t index, Millis delayMs) {
    std::lock_guard lock(m_Mutex);
    ProcessDue();
    Happening entry{What::HandEntry, index, m_Slots.at(index).epoch};
    Schedule(m_Clock.Now() + delayMs, std::move(entry));
  }

  void Unplug(std::size_t index) {
    std::lock_guard lock(m_Mutex);
    ProcessDue();
    PullOut(index, m_Clock.Now());
  }

  // Lock held.
  void PullOut(std::size_t index, Millis at) {
    Slot& slot = m_Slots.at(index);
    ++slot.epoch;  // cancels a pending departure or comeback
    if (!slot.present) return;
    slot.controller->NoteUnplugged(at);
    Depart(index);
  }

  void PlugIn(std::size_t index) {
    std::lock_guard lock(m_Mutex);
    ProcessDue();
    PlugBack(index, m_Clock.Now());
  }

  // Lock held.
  void PlugBack(std::size_t index, Millis at) {
    Slot& slot = m_Slots.at(index);
    if (slot.present) return;
    ++slot.epoch;
    Arrive(index, at);
  }

  void RunFor(Millis ms) {
    std::unique_lock lock(m_Mutex);
    const Millis target = m_Clock.Now() + ms;
    for (;;) {
      ProcessDue();
      if (m_Clock.Now() >= target) return;
      WaitForNext(lock, target);
    }
  }

  void RunUntilIdle() {
    std::unique_lock lock(m_Mutex);
    for (;;) {
      ProcessDue();
      if (m_Agenda.empty()) return;
      WaitForNext(lock, m_Agenda.begin()->first.first);
    }
  }

  std::vector<HidInterfaceInfo> Enumerate() {
    std::lock_guard lock(m_Mutex);
    ProcessDue();
    std::vector<HidInterfaceInfo> present;
    for (const Slot& slot : m_Slots)
      if (slot.present)
        present.push_back({PathOfSession(slot.session), slot.controller->VendorId(), slot.controller->ProductId(),
                           PortOf(static_cast<std::size_t>(&slot - m_Slots.data()))});
    return present;
  }

  // The id of a new handle on the controller present under path, or none;
  // *error is set when the controller refuses to be opened.
  std::optional<std::uint64_t> OpenHandle(const std::string& path, OpenError* error) {
    std::lock_guard lock(m_Mutex);
    ProcessDue();
    for (std::size_t index = 0; index < m_Slots.size(); ++index) {
      const Slot& slot = m_Slots[index];
      if (!slot.present || PathOfSession(slot.session) != path) continue;
      if (slot.controller->DeniesOpen()) {
        if (error) *error = {.text = "no permission to open " + path, .accessDenied = true, .udevRule = {}};
        return std::nullopt;
      }
      const std::uint64_t id = m_NextHandle++;
      m_Handles[id] = Handle{index, slot.session, {}};
      return id;
    }
    return std::nullopt;
  }

  void CloseHandle(std::uint64_t id) {
    std::lock_guard lock(m_Mutex);
    m_Handles.erase(id);
  }

  bool Write(std::uint64_t id, ByteSpan report) {
    std::lock_guard lock(m_Mutex);
    ProcessDue();
    const Handle& handle = m_Handles.at(id);
    if (!SessionAlive(handle.controller, handle.session)) return false;
    if (!IsDeclaredReport(report)) return false;
    Happening delivery{What::ToDevice, handle.controller, handle.session};
    delivery.report.assign(report.begin(), report.end());
    const Millis latency = m_Slots[handle.controller].controller->Timing().latencyMs;
    Schedule(m_Clock.Now() + latency, std::move(delivery));
    return true;
  }

  ReadStatus Read(std::uint64_t id, InputReport& data, std::uint32_t timeoutMs) {
    std::unique_lock lock(m_Mutex);
    const Millis deadline = m_Clock.Now() + timeoutMs;
    for (;;) {
      ProcessDue();
      Handle& handle = m_Handles.at(id);
      // Reports that arrived before the controller left are still read, as on hidraw.
      if (!handle.queue.empty()) {
        data = handle.queue.front();
        handle.queue.pop_front();
        return ReadStatus::Report;
      }
      if (!SessionAlive(handle.controller, handle.session)) return ReadStatus::Gone;
      if (m_Clock.Now() >= deadline) return ReadStatus::Timeout;
      // Only this controller's happenings can end the wait: with several
      // controllers on the bus, a reader that woke at every other one's
      // report too would cost CPU time that grows with their square.
      WaitForNext(lock, deadline, handle.controller, *handle.reported);
    }
  }

  bool IsGone(std::uint64_t id) {
    std::lock_guard lock(m_Mutex);
    ProcessDue();
    const Handle& handle = m_Handles.at(id);
    return !SessionAlive(handle.controller, handle.session);
  }

  std::uint64_t OpenMonitor() {
    std::lock_guard lock(m_Mutex);
    const std::uint64_t id = m_NextMonitor++;
    m_Monitors[id];
    return id;
  }

  void CloseMonitor(std::uint64_t id) {
    std::lock_guard lock(m_Mutex);
    m_Monitors.erase(id);
  }

  std::vector<DeviceEvent> TakeEvents(std::uint64_t id, std::uint32_t timeoutMs) {
    std::unique_lock lock(m_Mutex);
    const Millis deadline = m_Clock.Now() + timeoutMs;
    for (;;) {
      ProcessDue();
      std::deque<DeviceEvent>& pending = m_Monitors.at(id);
      if (!pending.empty()) {
        std::vector<DeviceEvent> events(pending.begin(), pending.end());
        pending.clear();
        return events;
      }
      if (m_Clock.Now() >= deadline) return {};
      WaitForNext(lock, deadline);
    }
  }

 private:
  enum class What { ToDevice, ToHost, Leave, Return, HandEntry, PullOut, PlugBack };

  struct Happening {
    What what;
    std::size_t controller;
    std::uint64_t tag;  // the session a report travels on; the epoch of a departure or comeback
    std::vector<std::uint8_t> report{};  // ToDevice
    InputReport input{};                 // ToHost
    bool returns = false;                // Leave
    Millis returnAfterMs = 0;            // Leave
  };

  struct Slot {
    std::unique_ptr<CSimController> controller;
    bool present = false;
    std::uint64_t session = 0;  // which presence: a new one at each arrival
    std::uint64_t epoch = 0;    // raised by the user's hands; cancels what was scheduled before
    Millis busyUntil = 0;
  };

  struct Handle {
    std::size_t controller;
    std::uint64_t session;
    std::deque<InputReport> queue;
    // Told when a report comes into the queue or the controller leaves.
    std::unique_ptr<std::condition_variable> reported = std::make_unique<std::condition_variable>();
  };

  static std::string PathOfSession(std::uint64_t session) { return "sim:" + std::to_string(session); }

  bool SessionAlive(std::size_t index, std::uint64_t session) const {
    const Slot& slot = m_Slots[index];
    return slot.present && slot.session == session;
  }

  void Schedule(Millis at, Happening happening) {
    m_Agenda.emplace(std::make_pair(at, m_Sequence++), std::move(happening));
    m_Cv.notify_all();  // a waiter may have to wake earlier now
  }

  // Carries out everything that is due by now, in time order (and, at the same
  // millisecond, in the order it was scheduled).
  void ProcessDue() {
    const Millis now = m_Clock.Now();
    bool any = false;
    while (!m_Agenda.empty() && m_Agenda.begin()->first.first <= now) {
      auto node = m_Agenda.extract(m_Agenda.begin());
      Process(node.key().first, node.mapped());
      any = true;
    }
    if (any) m_Cv.notify_all();
  }

  void Process(Millis at, Happening& happening) {
    Slot& slot = m_Slots[happening.controller];
    switch (happening.what) {
      case What::ToDevice:
        if (!SessionAlive(happening.controller, happening.tag)) {
          slot.controller->NoteLostInFlight(at, happening.report);
        } else if (slot.busyUntil > at) {
          const Millis free = slot.busyUntil;
          Schedule(free, std::move(happening));
        } else {
          Apply(happening.controller, at, slot.controller->HandleReport(happening.report, at));
        }
        break;
      case What::ToHost:
        if (!SessionAlive(happening.controller, happening.tag)) break;
        for (auto& [id, handle] : m_Handles)
          if (handle.controller == happening.controller && handle.session == happening.tag &&
              handle.queue.size() < kHandleQueueLimit) {
            handle.queue.push_back(happening.input);
            handle.reported->notify_all();
          }
        break;
      case What::Leave:
        if (happening.tag != slot.epoch || !slot.present) break;
        slot.controller->NoteLeft(at, "left the bus");
        Depart(happening.controller);
        if (happening.returns) {
          Happening comeback{What::Return, happening.controller, slot.epoch};
          Schedule(at + happening.returnAfterMs, std::move(comeback));
        }
        break;
      case What::Return:
        if (happening.tag == slot.epoch && !slot.present) Arrive(happening.controller, at);
        break;
      case What::HandEntry:
        if (happening.tag == slot.epoch && slot.present)
          Apply(happening.controller, at, slot.controller->HandEntry(at));
        break;
      case What::PullOut:
        PullOut(happening.controller, at);
        break;
      case What::PlugBack:
        PlugBack(happening.controller, at);
        break;
    }
  }

  void Apply(std::size_t index, Millis at, const SimReaction& reaction) {
    Slot& slot = m_Slots[index];
    slot.busyUntil = std::max(slot.busyUntil, at + reaction.busyMs);
    const Millis latency = slot.controller->Timing().latencyMs;
    for (const SimReaction::Output& output : reaction.outputs) {
      Happening delivery{What::ToHost, index, slot.session};
      delivery.input = output.data;
      Schedule(at + output.atMs + latency, std::move(delivery));
    }
    if (reaction.departure) {
      Happening leave{What::Leave, index, slot.epoch};
      leave.returns = reaction.departure->returns;
      leave.returnAfterMs = reaction.departure->returnAfterMs;
      Schedule(at + reaction.departure->afterMs, std::move(leave));
    }
  }

  void Arrive(std::size_t index, Millis at) {
    Slot& slot = m_Slots[index];
    slot.present = true;
    slot.session = m_NextSession++;
    slot.busyUntil = at;
    slot.controller->NoteArrived(at);
    Raise(DeviceEvent::Arrival);
  }

  void Depart(std::size_t index) {
    m_Slots[index].present = false;
    for (auto& [id, handle] : m_Handles)
      if (handle.controller == index) handle.reported->notify_all();
    Raise(DeviceEvent::Removal);
  }

  void Raise(DeviceEvent event) {
    for (auto& [id, pending] : m_Monitors) pending.push_back(event);
    m_Cv.notify_all();
  }

  // Waits until deadline or the next happening, whichever comes first. The
  // lock is released meanwhile (with the CRealClock), so the caller re-checks.
  void WaitForNext(std::unique_lock<std::mutex>& lock, Millis deadline) {
    Millis until = deadline;
    if (!m_Agenda.empty()) until = std::min(until, m_Agenda.begin()->first.first);
    m_Clock.WaitUntil(lock, m_Cv, until);
  }

  // The same for a reader of one controller: until deadline or the next
  // happening of that controller, woken by `cv`.
  void WaitForNext(std::unique_lock<std::mutex>& lock, Millis deadline, std::size_t controller,
                   std::condition_variable& cv) {
    Millis until = deadline;
    for (const auto& [when, happening] : m_Agenda)
      if (happening.controller == controller) {
        until = std::min(until, when.first);
        break;
      }
    m_Clock.WaitUntil(lock, cv, until);
  }

  std::set<std::string> m_Locked;
  std::mutex m_Mutex;
  std::condition_variable m_Cv;
  IClock& m_Clock;
  std::vector<Slot> m_Slots;
  std::map<std::pair<Millis, std::uint64_t>, Happening> m_Agenda;
  std::uint64_t m_Sequence = 0;
  std::uint64_t m_NextSession = 0;
  std::map<std::uint64_t, Handle> m_Handles;
  std::uint64_t m_NextHandle = 0;
  std::map<std::uint64_t, std::deque<DeviceEvent>> m_Monitors;
  std::uint64_t m_NextMonitor = 0;
};

namespace {

class CSimDevice final : public IHidDevice {
 public:
  CSimDevice(std::shared_ptr<CSimBusCore> core, std::uint64_t id) : m_Core(std::move(core)), m_Id(id) {}
  ~CSimDevice() override { m_Core->CloseHandle(m_Id); }
  bool Write(ByteSpan report) override { return m_Core->Write(m_Id, report); }
  ReadStatus Read(InputReport& data, std::uint32_t timeoutMs) override { return m_Core->Read(m_Id, data, timeoutMs); }
  bool IsGone() const override { return m_Core->IsGone(m_Id); }

 private:
  std::shared_ptr<CSimBusCore> m_Core;
  std::uint64_t m_Id;
};

class CSimLock final : public IControllerLock {
 public:
  CSimLock(std::shared_ptr<CSimBusCore> core, std::string key) : m_Core(std::move(core)), m_Key(std::move(key)) {}
  ~CSimLock() override { m_Core->Unlock(m_Key); }

 private:
  std::shared_ptr<CSimBusCore> m_Core;
  std::string m_Key;
};

class CSimMonitor final : public IDeviceMonitor {
 public:
  CSimMonitor(std::shared_ptr<CSimBusCore> core, std::uint64_t id) : m_Core(std::move(core)), m_Id(id) {}
  ~CSimMonitor() override { m_Core->CloseMonitor(m_Id); }
  std::vector<DeviceEvent> TakeEvents(std::uint32_t timeoutMs) override { return m_Core->TakeEvents(m_Id, timeoutMs); }

 private:
  std::shared_ptr<CSimBusCore> m_Core;
  std::uint64_t m_Id;
};

}  // namespace

CSimBus::CSimBus(IClock& clock) : m_Core(std::make_shared<CSimBusCore>(clock)) {}
CSimBus::~CSimBus() = default;

std::size_t CSimBus::AddController(const SimControllerConfig& config) { return m_Core->AddController(config); }
std::size_t CSimBus::ControllerCount() const { return m_Core->ControllerCount(); }
CSimController& CSimBus::Controller(std::size_t index) { return m_Core->Controller(index); }
void CSimBus::WithController(std::size_t index, const std::function<void(CSimController&)>& fn) {
  m_Core->WithController(index, fn);
}
bool CSimBus::IsPresent(std::size_t index) { return m_Core->IsPresent(index); }
std::string CSimBus::PathOf(std::size_t index) { return m_Core->PathOf(index); }
std::string CSimBus::PortOf(std::size_t index) { return CSimBusCore::PortOf(index); }
void CSimBus::ScheduleHandEntry(std::size_t index, Millis delayMs) { m_Core->ScheduleHandEntry(index, delayMs); }
void CSimBus::Unplug(std::size_t index) { m_Core->Unplug(index); }
std::size_t CSimBus::AddControllerAfter(const SimControllerConfig& config, Millis delayMs) {
  return m_Core->AddControllerAfter(config, delayMs);
}
void CSimBus::ScheduleUnplug(std::size_t index, Millis delayMs) { m_Core->ScheduleUnplug(index, delayMs); }
void CSimBus::SchedulePlugIn(std::size_t index, Millis delayMs) { m_Core->SchedulePlugIn(index, delayMs); }
void CSimBus::PlugIn(std::size_t index) { m_Core->PlugIn(index); }
void CSimBus::RunFor(Millis ms) { m_Core->RunFor(ms); }
void CSimBus::RunUntilIdle() { m_Core->RunUntilIdle(); }
std::vector<HidInterfaceInfo> CSimBus::Enumerate() { return m_Core->Enumerate(); }

std::unique_ptr<IHidDevice> CSimBus::Open(const std::string& path, OpenError* error) {
  OpenError refused;
  const auto id = m_Core->OpenHandle(path, &refused);
  if (!id) {
    if (error) *error = refused.accessDenied ? refused : OpenError{"no such device: " + path};
    return nullptr;
  }
  return std::make_unique<CSimDevice>(m_Core, *id);
}

std::unique_ptr<IControllerLock> CSimBus::TryLock(const HidInterfaceInfo& device) {
  const std::string key = device.port.empty() ? device.path : device.port;
  if (!m_Core->Lock(key)) return nullptr;
  return std::make_unique<CSimLock>(m_Core, key);
}

std::unique_ptr<IDeviceMonitor> CSimBus::CreateMonitor() {
  return std::make_unique<CSimMonitor>(m_Core, m_Core->OpenMonitor());
}

}  // namespace zarvo
