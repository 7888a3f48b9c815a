/*
 * Lets a test play the controller's side of a conversation. The test lists interfaces and fills a
 * script, the code under test opens a path through the backend, and each accepted write is
 * recorded and may trigger a callback that queues the answers for the reads that follow. All
 * handles opened from one backend share a single state, so the script, the record and an unplugged
 * device outlast closing and reopening. Silence costs time on the clock passed in, so time-out
 * logic can run against it.
 */
#pragma once
// A scripted HID backend for protocol tests: records every report written and
// serves scripted input reports, time-outs and "gone" on the virtual clock.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/Clock.h"
#include "hid/HidBackend.h"

namespace zarvo::test {

// data counts only when status is Report.
struct ReadStep {
  ReadStatus status = ReadStatus::Timeout;
  InputReport data{};
};

// The bytes fill the front of the report and the rest stays zero. They must not outnumber what an
// InputReport holds, as the copy does not check.
inline ReadStep Report(std::initializer_list<std::uint8_t> bytes) {
  ReadStep step{ReadStatus::Report, {}};
  std::copy(bytes.begin(), bytes.end(), step.data.begin());
  return step;
}
inline ReadStep Timeout() { return {ReadStatus::Timeout, {}}; }
inline ReadStep Gone() { return {ReadStatus::Gone, {}}; }

// A loader answer: 00 05 status(16) echo(16) ... payload at 18.
inline ReadStep Answer(std::uint16_t command, std::vector<std::uint8_t> payload = {}, std::uint16_t status = 0) {
  ReadStep step{ReadStatus::Report, {}};
  step.data[1] = 0x05;
  // Low byte first: command 0x1234 is echoed as 34 12 in bytes 4 and 5.
  step.data[2] = static_cast<std::uint8_t>(status);
  step.data[3] = static_cast<std::uint8_t>(status >> 8);
  step.data[4] = static_cast<std::uint8_t>(command);
  step.data[5] = static_cast<std::uint8_t>(command >> 8);
  std::copy(payload.begin(), payload.end(), step.data.begin() + 18);
  return step;
}

struct FakeDeviceState {
  std::vector<std::vector<std::uint8_t>> writes;
  // Served from the front; an empty queue reads as a time-out, so a silent device needs no script.
  std::deque<ReadStep> reads;
  std::vector<std::uint32_t> readTimeouts;  // the time-out of every read
  // Fails writes while reads go on; gone fails both.
  bool refuseWrites = false;
  bool gone = false;
  // Called after each write; may push answers.
  std::function<void(FakeDeviceState&, ByteSpan)> onWrite;
};

class CFakeDevice : public IHidDevice {
 public:
  CFakeDevice(std::shared_ptr<FakeDeviceState> state, IClock& clock) : m_State(std::move(state)), m_Clock(clock) {}
  bool Write(ByteSpan report) override {
    // A refused write is neither recorded nor passed to onWrite, so it draws no answer.
    if (m_State->refuseWrites || m_State->gone) return false;
    // Recorded before the callback, which can therefore count the current report among the writes.
    m_State->writes.emplace_back(report.begin(), report.end());
    if (m_State->onWrite) m_State->onWrite(*m_State, report);
    return true;
  }
  ReadStatus Read(InputReport& data, std::uint32_t timeoutMs) override {
    // Noted before the gone check, so reads of a vanished device are on record too.
    m_State->readTimeouts.push_back(timeoutMs);
    if (m_State->gone) return ReadStatus::Gone;
    if (m_State->reads.empty()) {
      WaitOut(timeoutMs);
      return ReadStatus::Timeout;
    }
    ReadStep step = m_State->reads.front();
    m_State->reads.pop_front();
    // A scripted time-out lasts as long as the caller was willing to wait: a read with 250 ms
    // moves the clock by 250.
    if (step.status == ReadStatus::Timeout) WaitOut(timeoutMs);
    // Sticks for all handles: later writes fail and later reads say Gone, even with steps left in
    // the queue.
    if (step.status == ReadStatus::Gone) m_State->gone = true;
    if (step.status == ReadStatus::Report) data = step.data;
    return step.status;
  }
  bool IsGone() const override { return m_State->gone; }

 private:
  // A read time-out is a wait, not a pause: it moves the clock without counting
  // in CVirtualClock::TotalSlept.
  void WaitOut(std::uint32_t timeoutMs) {
    // WaitUntil wants a held lock and a condition variable. These belong to this call alone, so no
    // other code here can signal them.
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock(mutex);
    m_Clock.WaitUntil(lock, cv, m_Clock.Now() + timeoutMs);
  }

  std::shared_ptr<FakeDeviceState> m_State;
  IClock& m_Clock;
};

class CFakeBackend final : public IHidBackend {
 public:
  explicit CFakeBackend(IClock& clock) : m_Clock(clock) {}
  std::vector<HidInterfaceInfo> interfaces;
  std::vector<std::string> unopenable;  // paths that refuse read/write access
  std::shared_ptr<FakeDeviceState> state = std::make_shared<FakeDeviceState>();
  // Successful opens only; liveHandles falls again as handles are destroyed, so 0 after a run
  // shows that all were released.
  int opens = 0;
  int liveHandles = 0;
  int monitorsAsked = 0;  // calls of CreateMonitor, each refused

  std::vector<HidInterfaceInfo> Enumerate() override { return interfaces; }
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error) override {
    bool known = false;
    // Checked before unopenable, so a path meant to be refused must be listed in interfaces as
    // well.
    for (const auto& i : interfaces) known |= i.path == path;
    if (!known) {
      if (error) *error = {"no such device: " + path};
      return nullptr;
    }
    for (const auto& p : unopenable) {
      if (p != path) continue;
      if (error) *error = {"no permission to open " + path, true, "70-test.rules"};
      return nullptr;
    }
    ++opens;
    return std::make_unique<CountedDevice>(*this, state, m_Clock);
  }
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override {
    ++monitorsAsked;
    return nullptr;
  }
  std::unique_ptr<IControllerLock> TryLock(const HidInterfaceInfo&) override {
    return std::make_unique<IControllerLock>();  // one program only in these tests
  }

 private:
  // Keeps liveHandles right through its constructor and destructor. It refers to the backend,
  // which must outlive every handle it gave out.
  struct CountedDevice final : CFakeDevice {
    CountedDevice(CFakeBackend& owner, std::shared_ptr<FakeDeviceState> s, IClock& clock)
        : CFakeDevice(std::move(s), clock), m_Owner(owner) {
      ++m_Owner.liveHandles;
    }
    ~CountedDevice() override { --m_Owner.liveHandles; }
    CFakeBackend& m_Owner;
  };
  IClock& m_Clock;
};

}  // namespace zarvo::test
