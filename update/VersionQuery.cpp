// The query of the attached controller's version, in the way its identity
// requires, and the switch requests of the application-mode controllers.
#include <cstdio>

#include "base/DebugOutput.h"
#include "family/ControllerTable.h"
#include "image/VersionText.h"
#include "protocol/LoaderPayloads.h"
#include "protocol/VendorReports.h"
#include "ui/FailureTexts.h"
#include "ui/Texts.h"
#include "update/Outcomes.h"
#include "update/UpdateEngine.h"

namespace zarvo {
namespace {

void DebugReadFailure(std::uint32_t code) {
  char line[64];
  std::snprintf(line, sizeof line, "recv() failed with error code 0x%x\n", code);
  DebugOutput(line);
}

}  // namespace

void CUpdateEngine::QueryDeviceVersion() {
  if (m_State.updateBusy) return;
  // A running worker owns the channel.
  if (m_WorkerRunning && m_WorkerRunning()) return;
  if (!m_State.ufwSwitchRequested) m_State.deviceVersion = kNoVersion;
  m_Data.deviceVersionText.clear();
  // Not a single report to a controller that another program is updating.
  const bool ownRun = m_Hid.HoldsLock();
  m_State.controllerBusy = !m_Hid.AcquireLock();
  if (m_State.controllerBusy) {
    m_Window.SetEditText(Edit::DeviceVersion, LoadBusyText());
    m_Window.EnableButton(Button::Update, false);
    return;
  }
  struct Release {
    CHid& hid;
    bool keep;
    ~Release() {
      if (!keep) hid.ReleaseLock();
    }
  } release{m_Hid, ownRun};
  if (!m_Hid.OpenDevice()) return;

  const auto kind = m_State.DeviceKind.Current();
  if (!kind) return;
  const VersionRead read = ControllerOf(*kind).versionRead;
  switch (read) {
    case VersionRead::PadRequest:
      ReadPadVersionLoop();
      break;
    case VersionRead::AppRequest:
      ReadAppVersionLoop();
      break;
    case VersionRead::LoaderQuery:
      if (!m_State.autoUpdateOnLoader) QueryLoaderVersion();
      break;
    case VersionRead::None:
      // Nothing is asked; "Update" comes back unless a run is about to start.
      if (!m_State.ufwSwitchRequested) m_Window.EnableButton(Button::Update, true);
      break;
  }
}

void CUpdateEngine::ShowDeviceVersion(const std::string& text) {
  m_Data.deviceVersionText = text;
  m_Window.SetEditText(Edit::DeviceVersion, text);
}

void CUpdateEngine::ReadVersionAnswers(const std::function<bool(const std::array<std::uint8_t, 64>&)>& take) {
  auto& report = m_Protocol.responseBuffer;
  IClock& clock = m_Protocol.Clock();
  const Millis deadline = clock.Now() + kVersionQueryTime;
  int failedReads = 0;
  int reports = 0;
  // Bounded: a controller that never answers ends the query without a version.
  while (m_State.deviceVersion == kNoVersion && failedReads < kVersionQueryReads &&
         reports < kVersionQueryReports && clock.Now() < deadline) {
    const std::uint32_t result = m_Hid.ReadHid(report.data(), 64);
    if (result != kReadOk) {
      ++failedReads;
      DebugReadFailure(result);
      if (m_Hid.DeviceGone()) return;
      m_Protocol.VersionPoll();
      continue;
    }
    ++reports;
    if (take(report)) return;
  }
}

namespace {

// The wait cursor from a vendor request until its answer or the end of the
// wait for it.
class CWaitCursor {
 public:
  explicit CWaitCursor(IWindowOps& window) : m_Window(window) { m_Window.ShowWaitCursor(true); }
  ~CWaitCursor() { m_Window.ShowWaitCursor(false); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;

 private:
  IWindowOps& m_Window;
};

}  // namespace

void CUpdateEngine::ReadPadVersionLoop() {
  const CWaitCursor waiting(m_Window);
  m_Protocol.PadVersionRequest();
  ReadVersionAnswers([this](const std::array<std::uint8_t, 64>& report) {
    if (!PadAnswer::signature::Holds(report) || !PadAnswer::direction::Holds(report))
      return false;                                             // some other report: read on
    if (!PadAnswer::productId::Holds(report)) return true;    // another product: no version
    const std::uint32_t version = PadAnswer::version::Get(report);
    m_State.deviceVersion = version;
    ShowDeviceVersion(FormatPlainVersion(version));
    if (version == 0xFFFF) m_State.deviceVersion = 0;
    return true;
  });
}

void CUpdateEngine::ReadAppVersionLoop() {
  // Its loader will be one of the current lines'.
  m_Data.versionAddr = kCurrentLoaderAddresses.versionAddr;
  m_State.autoUpdateOnLoader = 1;
  const CWaitCursor waiting(m_Window);
  m_Protocol.AppVersionRequest();
  // The first report that arrives is taken as the answer.
  ReadVersionAnswers([this](const std::array<std::uint8_t, 64>& report) {
    const std::uint32_t version = AppAnswer::version::Get(report);
    m_State.deviceVersion = version;
    ShowDeviceVersion(FormatHundredthsVersion(version, AppAnswer::beta::Get(report)));
    if (version == 0xFFFF) m_State.deviceVersion = 0;
    return true;
  });
}

void CUpdateEngine::QueryLoaderVersion() {
  m_Data.writeBase = kEarlyLoaderAddresses.writeBase;
  m_Data.versionAddr = kEarlyLoaderAddresses.versionAddr;
  if (std::uint32_t productCode = 0; m_Protocol.ReadProductCode(productCode)) {
    m_State.loaderProductCode = productCode;
    const LoaderAddresses addresses = AddressesForProductCode(m_State.loaderProductCode.load());
    m_Data.writeBase = addresses.writeBase;
    m_Data.versionAddr = addresses.versionAddr;
  } else {
    // This loader did not say which it is: no code that an earlier loader
    // reported may stand for it, in the update's check or its addresses.
    m_State.loaderProductCode = 0;
  }
  std::uint8_t word[LoaderVersionWord::kSize];
  if (!m_Protocol.ReadMemory(word, sizeof word, m_Data.versionAddr)) return;
  m_State.deviceVersion = LoaderVersionWord::whole::Get(word);
  ShowDeviceVersion(FormatHundredthsVersion(LoaderVersionWord::version::Get(word), LoaderVersionWord::beta::Get(word)));
}

void CUpdateEngine::RequestUfwSwitch() {
  m_State.loaderArrived = false;
  if (StoppedBefore(TrMark("stopped before the switch request"))) {
    m_State.ufwSwitchRequested = 0;
    return;
  }
  m_Run.Enter(RunState::Switching);
  {
    const CWaitCursor waiting(m_Window);
    m_Protocol.UfwSwitchRequest();
    // The controller answers once and leaves. Bounded, and over as soon as it
    // has gone, so the block update finds the channel free when it comes back.
    for (int read = 0; read < kSwitchAnswerReads && !m_State.loaderArrived && !Stopping(); ++read) {
      if (m_Hid.ReadHid(m_Protocol.responseBuffer.data(), 64) == kReadOk) break;
      if (m_Hid.DeviceGone()) break;
    }
  }
  m_Run.Enter(RunState::Waiting);
}

void CUpdateEngine::RequestLoaderSwitch() {
  if (!m_State.imageOpen) {
    ShowNoImageMessage();
    return;
  }
  if (StoppedBefore(TrMark("stopped before the switch request"))) return;
  m_Run.Enter(RunState::Switching);
  m_Protocol.LoaderSwitchRequest();
  m_Run.Enter(RunState::Waiting);
}

void CUpdateEngine::ShowNoImageMessage() {
  m_Window.MessageBox(std::string(kNoImageMessage), LoadUiText(kTextTitle));
  m_Listener.OnRunEnded(EndedBy(RunEnd::NoImage, {TrMark("no image is open"), {}}));
}

bool CUpdateEngine::StoppedBefore(std::string_view why) {
  if (!Stopping()) return false;
  End(EndedBy(RunEnd::Stopped, {why, {}}));
  return true;
}

void CUpdateEngine::End(RunResult result) { m_Listener.OnRunEnded(result); }

}  // namespace zarvo
