#pragma once
// The backend seen through a trace: every call of the tool and its answer go
// to the trace writer, then on unchanged. Whatever backend is underneath (the
// system's or the simulated bus) is recorded the same way.
#include <map>
#include <memory>
#include <mutex>

#include "trace/Trace.h"

namespace zarvo {

class CRecordingBackend final : public IHidBackend {
 public:
  CRecordingBackend(IHidBackend& inner, CTraceWriter& trace) : m_Inner(inner), m_Trace(trace) {}

  std::vector<HidInterfaceInfo> Enumerate() override;
  std::unique_ptr<IHidDevice> Open(const std::string& path, OpenError* error = nullptr) override;
  std::unique_ptr<IDeviceMonitor> CreateMonitor() override;
  std::unique_ptr<IControllerLock> TryLock(const HidInterfaceInfo& device) override { return m_Inner.TryLock(device); }

 private:
  IHidBackend& m_Inner;
  CTraceWriter& m_Trace;
  std::mutex m_Mutex;
  std::map<std::string, HidInterfaceInfo> m_Seen;  // the IDs of each path enumerated
};

}  // namespace zarvo
