#include "hid/Hid.h"

#include <algorithm>
#include <cstring>

#include "hid/DebugOutput.h"

namespace zarvo {

CHid::CHid(IHidBackend& backend, DeviceKindFlags& kinds) : m_Backend(backend), m_Kinds(kinds) {}

CHid::~CHid() = default;

std::shared_ptr<IHidDevice> CHid::WriteHandle() const {
  std::lock_guard lock(m_HandleLock);
  return m_WriteHandle;
}

std::shared_ptr<IHidDevice> CHid::ReadHandle() const {
  std::lock_guard lock(m_HandleLock);
  return m_ReadHandle;
}

int CHid::OpenDevice() {
  // One open serves both directions: every backend's handle reads and writes.
  // The previous handles are dropped from the fields here; an operation that
  // holds one keeps it alive until it ends.
  OpenError error;
  std::shared_ptr<IHidDevice> device = m_Backend.Open(m_DevicePath, &error);
  std::lock_guard lock(m_HandleLock);
  m_WriteHandle = device;
  if (!device) {
    m_LastOpenError = error.text.empty() ? "cannot open " + m_DevicePath : error.text;
    return 0;
  }
  m_LastOpenError.clear();
  m_ReadHandle = device;
  SetReadTimeout(200);
  return 1;
}

std::string CHid::LastOpenError() const {
  std::lock_guard lock(m_HandleLock);
  return m_LastOpenError;
}

bool CHid::IsOpen() const { return ReadHandle() != nullptr; }

bool CHid::DeviceGone() const {
  auto handle = ReadHandle();
  return !handle || handle->IsGone();
}

bool CHid::LastWriteUnconfirmed() const {
  auto handle = WriteHandle();
  return handle && handle->LastWriteUnconfirmed();
}

std::uint32_t CHid::ReadHid(std::uint8_t* dest, std::uint8_t count) {
  auto handle = ReadHandle();
  if (!handle) return kReadAbandoned;
  InputReport area{};  // belongs to this call, so two reads never share one
  switch (handle->Read(area, m_ReadTimeout)) {
    case ReadStatus::Report:
      std::memcpy(dest, area.data(), std::min<std::size_t>(count, area.size()));
      return kReadOk;
    case ReadStatus::Timeout:
      return kReadTimeout;
    case ReadStatus::Gone:
      break;
  }
  return kReadAbandoned;
}

int CHid::WriteBytes(const std::uint8_t* bytes, std::size_t length) {
  auto handle = WriteHandle();
  if (!handle) return 0;
  return handle->Write(ByteSpan(bytes, length)) ? 1 : 0;
}

int CHid::WriteHid(const std::uint8_t* data, std::uint8_t count) {
  std::lock_guard lock(m_WriteLock);
  count = std::min<std::uint8_t>(count, 64);
  sharedReportBuffer[0] = 0x00;
  std::memcpy(sharedReportBuffer.data() + 1, data, count);
  return WriteBytes(sharedReportBuffer.data(), sharedReportBuffer.size());
}

int CHid::WriteHid81(const std::uint8_t* data, std::uint8_t count) {
  std::lock_guard lock(m_WriteLock);
  count = std::min<std::uint8_t>(count, 64);
  sharedReportBuffer[0] = 0x81;
  std::memcpy(sharedReportBuffer.data() + 1, data, count);
  return WriteBytes(sharedReportBuffer.data(), count);
}

int CHid::WriteHidWithId(const std::uint8_t* data, std::uint8_t reportId, std::uint8_t count) {
  std::lock_guard lock(m_WriteLock);
  count = std::min<std::uint8_t>(count, 64);
  std::array<std::uint8_t, 65> report{};
  report[0] = reportId;
  std::memcpy(report.data() + 1, data, count);
  return WriteBytes(report.data(), count + 1u);
}

int CHid::WriteHidRaw(const std::uint8_t* data, std::uint8_t count) {
  std::lock_guard lock(m_WriteLock);
  count = std::min<std::uint8_t>(count, 64);
  std::array<std::uint8_t, 65> report{};
  std::memcpy(report.data(), data, count);
  report[count] = 0;
  return WriteBytes(report.data(), count + 1u);
}

int CHid::FindDevice(std::unique_ptr<IHidDevice>& handle) {
  m_SkippedReason.clear();
  m_Denied.reset();
  for (const HidInterfaceInfo& info : m_Backend.Enumerate()) {
    if (!m_OnlyPath.empty() && info.path != m_OnlyPath) continue;
    if (m_ExcludedPaths.count(info.path)) continue;
    const auto kind = MatchIdentity(info.vendorId, info.productId);
    if (!kind) continue;
    // An interface that refuses read/write access is skipped even when its
    // IDs match; why is kept, since it is usually the missing udev rule.
    OpenError error;
    auto device = m_Backend.Open(info.path, &error);
    if (!device) {
      m_SkippedReason = std::string(IdentityOf(*kind).name) + " at " + info.path + ": " + error.text;
      if (error.accessDenied) m_Denied = DeniedController{info.path, *kind, error};
      DebugOutput("skipped " + m_SkippedReason + "\n");
      continue;
    }
    m_DevicePath = info.path;
    m_DeviceInfo = info;
    DebugOutput("m_DevicePath:" + info.path + "\n");
    m_Kinds.SetOnly(*kind);
    handle = std::move(device);
    return 1;
  }
  return 0;
}

std::string CHid::LockKey() const {
  if (!m_DeviceInfo.port.empty()) return m_DeviceInfo.port;
  return m_DeviceInfo.path.empty() ? m_DevicePath : m_DeviceInfo.path;
}

bool CHid::AcquireLock() {
  const std::string key = LockKey();
  std::lock_guard lock(m_LockLock);
  if (m_Locks.count(key)) return true;
  HidInterfaceInfo device = m_DeviceInfo;
  if (device.path.empty()) device.path = m_DevicePath;
  auto taken = m_Backend.TryLock(device);
  if (!taken) return false;
  m_Locks.emplace(key, std::move(taken));
  return true;
}

void CHid::ReleaseLock() {
  const std::string key = LockKey();
  std::lock_guard lock(m_LockLock);
  m_Locks.erase(key);
}

void CHid::ReleaseAllLocks() {
  std::lock_guard lock(m_LockLock);
  m_Locks.clear();
}

bool CHid::HoldsLock() const {
  const std::string key = LockKey();
  std::lock_guard lock(m_LockLock);
  return m_Locks.count(key) != 0;
}

int CHid::IsDevicePresent() {
  std::unique_ptr<IHidDevice> handle;
  const int found = FindDevice(handle);
  if (m_NotifyRegistered == 0) {
    RegisterHidNotification();
    m_NotifyRegistered = 1;
  }
  return found;  // the handle closes as it goes out of scope
}

int CHid::RegisterHidNotification() {
  m_DevNotify = m_Backend.CreateMonitor();
  return m_DevNotify ? 1 : 0;
}

}  // namespace zarvo
