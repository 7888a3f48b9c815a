// The query of the attached controller's version, in the way its identity
// requires, and the switch requests of the application-mode controllers.
#include <cstdio>

#include "hid/DebugOutput.h"
#include "image/VersionText.h"
#include "protocol/AddressTable.h"
#include "protocol/LoaderPayloads.h"
#include "protocol/VendorReports.h"
#include "ui/FailureTexts.h"
#include "ui/Texts.h"
#include "update/UpdateEngine.h"
#include "update/UpdatePlan.h"

namespace zarvo {
namespace {

void DebugReadFailure(std::uint32_t code) {
  char line[64];
  std::snprintf(line, sizeof line, "recv() failed with error code 0x%x\n", code);
  DebugOutput(line);
}

}  // namespace

void CUpdateEngine::QueryDeviceVersion() {
  if (m.state.updateBusy) return;
  // A running worker owns the channel.
  if (m.workerRunning && m.workerRunning()) return;
  if (!m.state.ufwSwitchRequested) m.state.deviceVersion = kNoVersion;
  // Not a single report to a controller that another program is updating.
  const bool ownRun = m.hid.HoldsLock();
  m.state.controllerBusy = !m.hid.AcquireLock();
  if (m.state.controllerBusy) {
    m.window.SetEditText(Edit::DeviceVersion, LoadBusyText());
    m.window.EnableButton(Button::Update, false);
    return;
  }
  struct Release {
    CHid& hid;
    bool keep;
    ~Release() {
      if (!keep) hid.ReleaseLock();
    }
  } release{m.hid, ownRun};
  if (!m.hid.OpenDevice()) return;

  const auto kind = m.state.DeviceKind.Current();
  if (!kind) return;
  const VersionRead read = PlanOf(*kind).versionRead;
  switch (read) {
    case VersionRead::PadRequest:
      ReadPadVersionLoop();
      break;
    case VersionRead::AppRequest:
      ReadAppVersionLoop();
      break;
    case VersionRead::LoaderQuery:
      if (!m.state.autoUpdateOnLoader) QueryLoaderVersion();
      break;
    case VersionRead::None:
      // Nothing is asked; "Update" comes back unless a run is about to start.
      if (!m.state.ufwSwitchRequested) m.window.EnableButton(Button::Update, true);
      break;
  }
}

void CUpdateEngine::ReadVersionAnswers(const std::function<bool(const std::array<std::uint8_t, 64>&)>& take) {
  auto& report = m.protocol.responseBuffer;
  IClock& clock = m.protocol.Clock();
  const Millis deadline = clock.Now() + kVersionQueryTime;
  int failedReads = 0;
  int reports = 0;
  // Bounded: a controller that never answers ends the query without a version.
  while (m.state.deviceVersion == kNoVersion && failedReads < kVersionQueryReads &&
         reports < kVersionQueryReports && clock.Now() < deadline) {
    const std::uint32_t result = m.hid.ReadHid(report.data(), 64);
    if (result != kReadOk) {
      ++failedReads;
      DebugReadFailure(result);
      if (m.hid.DeviceGone()) return;
      m.protocol.VersionPoll();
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
  const CWaitCursor waiting(m.window);
  m.protocol.PadVersionRequest();
  ReadVersionAnswers([this](const std::array<std::uint8_t, 64>& report) {
    if (!PadAnswer::signature::Holds(report) || !PadAnswer::direction::Holds(report))
      return false;                                             // some other report: read on
    if (!PadAnswer::productId::Holds(report)) return true;    // another product: no version
    const std::uint32_t version = PadAnswer::version::Get(report);
    m.state.deviceVersion = version;
    m.window.SetEditText(Edit::DeviceVersion, FormatPlainVersion(version));
    if (version == 0xFFFF) m.state.deviceVersion = 0;
    return true;
  });
}

void CUpdateEngine::ReadAppVersionLoop() {
  m.data.versionAddr = 0x01017040;
  m.state.autoUpdateOnLoader = 1;
  const CWaitCursor waiting(m.window);
  m.protocol.AppVersionRequest();
  // The first report that arrives is taken as the answer.
  ReadVersionAnswers([this](const std::array<std::uint8_t, 64>& report) {
    const std::uint32_t version = AppAnswer::version::Get(report);
    m.state.deviceVersion = version;
    m.window.SetEditText(Edit::DeviceVersion, FormatHundredthsVersion(version, AppAnswer::beta::Get(report)));
    if (version == 0xFFFF) m.state.deviceVersion = 0;
    return true;
  });
}

void CUpdateEngine::QueryLoaderVersion() {
  m.data.writeBase = 0x08014000;
  m.data.versionAddr = 0x08014034;
  std::uint8_t info[LoaderInfo::productCode::kEnd];
  if (m.protocol.ReadInfo(info, sizeof info)) {
    m.state.loaderProductCode = LoaderInfo::productCode::Get(info);
    const LoaderAddresses addresses = AddressesForProductCode(m.state.loaderProductCode.load());
    m.data.writeBase = addresses.writeBase;
    m.data.versionAddr = addresses.versionAddr;
  } else {
    // This loader did not say which it is: no code that an earlier loader
    // reported may stand for it, in the update's check or its addresses.
    m.state.loaderProductCode = 0;
  }
  std::uint8_t word[LoaderVersionWord::kSize];
  if (!m.protocol.ReadMemory(word, sizeof word, m.data.versionAddr)) return;
  m.state.deviceVersion = LoaderVersionWord::whole::Get(word);
  m.window.SetEditText(Edit::DeviceVersion,
                       FormatHundredthsVersion(LoaderVersionWord::version::Get(word), LoaderVersionWord::beta::Get(word)));
}

void CUpdateEngine::RequestUfwSwitch() {
  m.listener.OnPhase(Phase::Switching);
  {
    const CWaitCursor waiting(m.window);
    m.protocol.UfwSwitchRequest();
    // The controller answers once and leaves. Bounded, and over as soon as it
    // has gone, so the block update finds the channel free when it comes back.
    for (int read = 0; read < kSwitchAnswerReads && !Stopping(); ++read) {
      if (m.hid.ReadHid(m.protocol.responseBuffer.data(), 64) == kReadOk) break;
      if (m.hid.DeviceGone()) break;
    }
  }
  m.listener.OnPhase(Phase::Waiting);
}

void CUpdateEngine::RequestLoaderSwitch() {
  if (!m.state.imageOpen) {
    ShowNoImageMessage();
    return;
  }
  m.listener.OnPhase(Phase::Switching);
  m.protocol.LoaderSwitchRequest();
  m.listener.OnPhase(Phase::Waiting);
}

void CUpdateEngine::ShowNoImageMessage() {
  m.window.MessageBox(std::string(kNoImageMessage), LoadUiText(kTextTitle));
  m.listener.OnRunEnded({RunEnd::NoImage, "no image is open"});
}

void CUpdateEngine::End(RunResult result) { m.listener.OnRunEnded(result); }

}  // namespace zarvo
