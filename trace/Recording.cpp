/*
 * Wraps a backend, and the devices and monitors it hands out, so that their work leaves events in
 * a trace. Each recorded call goes to the inner object first and is written down once its answer
 * is known, so an event holds both the request and the outcome. Wrappers own their inner device or
 * monitor but only refer to the trace writer, which must outlive them. The IDs seen while
 * enumerating are kept by path, so that a later open can name the controller it concerns.
 */
#include "trace/Recording.h"

namespace zarvo {
namespace {

class CRecordingDevice final : public IHidDevice {
 public:
  CRecordingDevice(std::unique_ptr<IHidDevice> inner, std::string path, CTraceWriter& trace)
      : m_Inner(std::move(inner)), m_Path(std::move(path)), m_Trace(trace) {}
  ~CRecordingDevice() override {
    // The inner device is destroyed here rather than with the members, which would happen after
    // this body: the close event must follow the real close.
    m_Inner.reset();
    m_Trace.Add({{"ev", "close"}, {"path", m_Path}});
  }

  bool Write(ByteSpan report) override {
    const bool ok = m_Inner->Write(report);
    nlohmann::json event{{"ev", "write"}, {"path", m_Path}, {"hex", HexText(report)}, {"ok", ok}};
    // Asked right after the write, because the answer concerns the last write only; the key is
    // left out when the outcome is certain.
    if (!ok && m_Inner->LastWriteUnconfirmed()) event["unconfirmed"] = true;
    m_Trace.Add(std::move(event));
    return ok;
  }
  ReadStatus Read(InputReport& data, std::uint32_t timeoutMs) override {
    const ReadStatus status = m_Inner->Read(data, timeoutMs);
    nlohmann::json event{{"ev", "read"}, {"path", m_Path}};
    switch (status) {
      case ReadStatus::Report: event["hex"] = HexText(data); break;
      // This is the limit the caller asked for, not the time that passed.
      case ReadStatus::Timeout: event["timeout"] = timeoutMs; break;
      case ReadStatus::Gone: event["gone"] = true; break;
    }
    m_Trace.Add(std::move(event));
    return status;
  }
  bool IsGone() const override { return m_Inner->IsGone(); }
  bool LastWriteUnconfirmed() const override { return m_Inner->LastWriteUnconfirmed(); }
  std::string LastWriteError() const override { return m_Inner->LastWriteError(); }

 private:
  std::unique_ptr<IHidDevice> m_Inner;
  std::string m_Path;
  CTraceWriter& m_Trace;
};

class CRecordingMonitor final : public IDeviceMonitor {
 public:
  CRecordingMonitor(std::unique_ptr<IDeviceMonitor> inner, CTraceWriter& trace)
      : m_Inner(std::move(inner)), m_Trace(trace) {}
  int FileDescriptor() const override { return m_Inner->FileDescriptor(); }
  std::vector<DeviceEvent> TakeEvents(std::uint32_t timeoutMs) override {
    auto events = m_Inner->TakeEvents(timeoutMs);
    // The waits that saw nothing depend on timing only: they are left out.
    if (!events.empty()) {
      nlohmann::json names = nlohmann::json::array();
      for (DeviceEvent event : events) names.push_back(DeviceEventName(event));
      m_Trace.Add({{"ev", "monitor"}, {"events", names}});
    }
    return events;
  }

 private:
  std::unique_ptr<IDeviceMonitor> m_Inner;
  CTraceWriter& m_Trace;
};

}  // namespace

std::vector<HidInterfaceInfo> CRecordingBackend::Enumerate() {
  auto devices = m_Inner.Enumerate();
  nlohmann::json list = nlohmann::json::array();
  {
    // The lock guards the map alone; the inner enumeration and the trace writer are called outside
    // it.
    std::lock_guard lock(m_Mutex);
    for (const auto& info : devices) {
      // A path seen again takes the newer IDs, and one that has vanished keeps its entry, so an
      // open that comes after an unplugging is still recorded with them.
      m_Seen[info.path] = info;
      nlohmann::json device{{"path", info.path}, {"vid", info.vendorId}, {"pid", info.productId}};
      if (!info.port.empty()) device["port"] = info.port;
      list.push_back(std::move(device));
    }
  }
  m_Trace.Add({{"ev", "enumerate"}, {"devices", list}});
  return devices;
}

std::unique_ptr<IHidDevice> CRecordingBackend::Open(const std::string& path, OpenError* error) {
  // A local error is always passed down, so the reason reaches the trace even when the caller gave
  // no place for it.
  OpenError why;
  auto device = m_Inner.Open(path, &why);
  nlohmann::json event{{"ev", "open"}, {"path", path}, {"ok", device != nullptr}};
  {
    std::lock_guard lock(m_Mutex);
    // A path that was not enumerated through this object is recorded without IDs.
    if (const auto it = m_Seen.find(path); it != m_Seen.end()) {
      event["vid"] = it->second.vendorId;
      event["pid"] = it->second.productId;
    }
  }
  if (!device) {
    event["error"] = why.text;
    if (why.accessDenied) event["denied"] = true;
    if (!why.udevRule.empty()) event["udevRule"] = why.udevRule;
    if (error) *error = why;
  }
  // Added before the null return, so that refused opens are in the trace too.
  m_Trace.Add(std::move(event));
  if (!device) return nullptr;
  return std::make_unique<CRecordingDevice>(std::move(device), path, m_Trace);
}

std::unique_ptr<IDeviceMonitor> CRecordingBackend::CreateMonitor() {
  auto monitor = m_Inner.CreateMonitor();
  // A failed attempt is recorded as well, which tells a run that had no monitor from one whose
  // monitor saw nothing.
  m_Trace.Add({{"ev", "watch"}, {"ok", monitor != nullptr}});
  if (!monitor) return nullptr;
  return std::make_unique<CRecordingMonitor>(std::move(monitor), m_Trace);
}

}  // namespace zarvo
