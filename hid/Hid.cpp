/*
 * Carries reports between the callers and the controller that discovery found last. FindDevice or
 * UseInterface sets the path, OpenDevice turns it into one handle shared by reads and writes, and
 * the transfer methods then work on that handle. Two mutexes split the work: m_HandleLock covers
 * fetching or replacing a handle, while m_WriteLock is held for a whole write, so a read waiting
 * for its report does not hold up a writer.
 */
#include "hid/Hid.h"

#include <algorithm>
#include <cstring>

#include "base/DebugOutput.h"

namespace zarvo {

CHid::CHid(IHidBackend& backend, DeviceKindFlags& kinds) : m_Backend(backend), m_Kinds(kinds), m_Locks(backend) {}

CHid::~CHid() = default;

// The caller gets its own reference, so the transfer runs without m_HandleLock and the device
// object outlives a replacement made meanwhile.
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
  // Opened before m_HandleLock is taken, so a slow open does not block threads that are fetching a
  // handle.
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
  // No handle counts as gone too, so a loop that tests this also ends on a channel that was never
  // opened.
  return !handle || handle->IsGone();
}

bool CHid::LastWriteUnconfirmed() const {
  auto handle = WriteHandle();
  return handle && handle->LastWriteUnconfirmed();
}

std::string CHid::LastWriteError() const {
  auto handle = WriteHandle();
  return handle ? handle->LastWriteError() : std::string();
}

std::uint32_t CHid::ReadHid(std::uint8_t* dest, std::uint8_t count) {
  auto handle = ReadHandle();
  if (!handle) return kReadAbandoned;
  InputReport area{};  // belongs to this call, so two reads never share one
  switch (handle->Read(area, m_ReadTimeout)) {
    case ReadStatus::Report:
      // A count larger than the report copies the report alone and leaves the rest of dest as it
      // was; on a time-out or a lost device dest is not touched.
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
  // All 65 bytes go out whatever the count: with count 8, bytes 1 to 8 are new and 9 to 64 are
  // left from earlier writes.
  return WriteBytes(sharedReportBuffer.data(), sharedReportBuffer.size());
}

int CHid::WriteHid81(const std::uint8_t* data, std::uint8_t count) {
  std::lock_guard lock(m_WriteLock);
  count = std::min<std::uint8_t>(count, 64);
  sharedReportBuffer[0] = 0x81;
  std::memcpy(sharedReportBuffer.data() + 1, data, count);
  // Here the count includes the ID byte: count 64 sends 0x81 and data[0] to data[62], while
  // data[63] stays in the last buffer byte, where a shorter WriteHid sends it.
  return WriteBytes(sharedReportBuffer.data(), count);
}

int CHid::WriteHidWithId(const std::uint8_t* data, std::uint8_t reportId, std::uint8_t count) {
  std::lock_guard lock(m_WriteLock);
  count = std::min<std::uint8_t>(count, 64);
  std::array<std::uint8_t, 65> report{};
  report[0] = reportId;
  std::memcpy(report.data() + 1, data, count);
  // The ID comes on top of the count, so count 8 sends 9 bytes.
  return WriteBytes(report.data(), count + 1u);
}

int CHid::WriteHidRaw(const std::uint8_t* data, std::uint8_t count) {
  std::lock_guard lock(m_WriteLock);
  count = std::min<std::uint8_t>(count, 64);
  std::array<std::uint8_t, 65> report{};
  std::memcpy(report.data(), data, count);
  // The data starts at byte 0, where the other writes put the ID, and one zero follows it: count 8
  // sends 9 bytes. The clamp to 64 keeps this index inside the array.
  report[count] = 0;
  return WriteBytes(report.data(), count + 1u);
}

void CHid::UseInterface(const HidInterfaceInfo& device) {
  m_DevicePath = device.path;
  m_DeviceInfo = device;
}

int CHid::FindDevice(std::unique_ptr<IHidDevice>& handle) {
  m_LastDiscovery = Discover(m_Backend, m_Filter, handle);
  const auto& found = m_LastDiscovery.found;
  if (!found) return 0;
  UseInterface(found->info);
  DebugOutput("m_DevicePath:" + m_DevicePath + "\n");
  m_Kinds.SetOnly(found->kind);
  return 1;
}

int CHid::IsDevicePresent() {
  std::unique_ptr<IHidDevice> handle;
  const int found = FindDevice(handle);
  // A channel that nobody registered for notifications registers on its
  // first presence check; a front end that watches arrivals has already.
  if (!NotifyRegistered()) RegisterHidNotification();
  return found;  // the handle closes as it goes out of scope
}

HidInterfaceInfo CHid::LockTarget() const {
  HidInterfaceInfo device = m_DeviceInfo;
  // The locks fall back to the path as their key when the port is empty, so the path must be
  // filled in.
  if (device.path.empty()) device.path = m_DevicePath;
  return device;
}

}  // namespace zarvo
