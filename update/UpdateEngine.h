#pragma once
// Everything the dialog decides about the controller: the version query, the
// switch requests and the two update sequences. The dialog (app/) owns one and
// calls it from the GUI thread (the query) or from its one worker (the rest).
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/Clock.h"
#include "hid/Hid.h"
#include "image/ImageFile.h"
#include "protocol/Protocol.h"
#include "ui/WindowOps.h"
#include "update/PayloadTransfer.h"
#include "update/Run.h"
#include "update/SharedState.h"
#include "update/UpdateListener.h"
#include "wire/Crc.h"

namespace zarvo {

// Bounds of the waits that would otherwise end only when a version arrives:
// some two seconds, about ten failed reads, and a cap on reports that are not
// the answer (a controller streaming its pad state).
inline constexpr Millis kVersionQueryTime = 2000;
inline constexpr int kVersionQueryReads = 10;
inline constexpr int kVersionQueryReports = 1000;
inline constexpr int kSwitchAnswerReads = 10;
// The reason of a run whose image file was rewritten under it.
inline constexpr std::string_view kImageChangedReason = TrMark("the image file changed while it was being written");

class CUpdateEngine {
 public:
  struct Parts {
    SharedState& state;
    DialogData& data;
    CHid& hid;
    CProtocol& protocol;
    IWindowOps& window;
    CImageFile& imageFile;
    IUpdateListener& listener;
    CRun& run;
    const std::atomic<bool>& stopRequested;
    // A stop asked from outside the dialog (a signal to the command line);
    // null or empty when there is none. Called from the worker.
    const std::function<bool()>* externalStop;
    // True while the dialog's worker runs: the query then keeps off the channel
    // and leaves "Update" alone.
    std::function<bool()> workerRunning;
  };

  explicit CUpdateEngine(Parts parts)
      : m_State(parts.state),
        m_Data(parts.data),
        m_Hid(parts.hid),
        m_Protocol(parts.protocol),
        m_Window(parts.window),
        m_ImageFile(parts.imageFile),
        m_Listener(parts.listener),
        m_Run(parts.run),
        m_StopRequested(parts.stopRequested),
        m_ExternalStop(parts.externalStop),
        m_WorkerRunning(std::move(parts.workerRunning)) {}

  // Version query, on the GUI thread.
  void QueryDeviceVersion();
  void QueryLoaderVersion();

  // Worker bodies.
  void RequestUfwSwitch();
  void RequestLoaderSwitch();
  void ChunkedUpdate(bool readProductCode);
  void GuardedBlockUpdate();  // ends at once while updateBusy is set
  void BlockUpdate();

 private:
  // Asked between two exchanges only: never between a frame and its answer.
  bool Stopping() const {
    return m_StopRequested.load() || (m_ExternalStop && *m_ExternalStop && (*m_ExternalStop)());
  }
  // Before a request that changes the controller (a switch, the first
  // erase): a stop asked by now ends the run with nothing of it sent.
  // why: "stopped before the erase", marked for the catalogue.
  bool StoppedBefore(std::string_view why);
  void End(RunResult result);
  void ShowNoImageMessage();
  // The pre-flight check of the open image against the attached loader,
  // before anything is erased; reports a refusal.
  bool ImageFitForUpdate(std::optional<std::uint32_t> loaderProductCode);
  // Sends the payload chunk by chunk, adding every byte sent to `sent`;
  // false when the run has ended.
  bool TransferPayload(const PayloadTransfer& transfer, CCrc32& sent);
  // Before the step that makes the image final: the bytes sent must be the
  // bytes "Open" read, and a stop asked meanwhile takes effect here.
  bool MayMakeFinal(const CCrc32& sent);

  // After the finish command: the run waits for the controller to come back
  // with its new firmware, and the dialog confirms it; successText is what
  // the success box will say.
  void AwaitRestart(std::string successText);

  // The block update's steps, in order; each but the last returns false when
  // it has ended the run.
  struct UfwPlan;
  bool ReadUfwLayout(UfwPlan& layout);
  bool EraseUfwBlocks(const UfwPlan& layout);
  bool WriteUfwPayload(const UfwPlan& layout);
  bool CheckUfwHead(const UfwPlan& layout);
  void FinishBlockUpdate();

  void ShowDeviceVersion(const std::string& text);
  void ReadAppVersionLoop();
  void ReadPadVersionLoop();
  // Reads answers until a version is known, `take` says stop, the device has
  // gone or the bound is reached; a failed read sends VersionPoll.
  void ReadVersionAnswers(const std::function<bool(const std::array<std::uint8_t, 64>&)>& take);

  SharedState& m_State;
  DialogData& m_Data;
  CHid& m_Hid;
  CProtocol& m_Protocol;
  IWindowOps& m_Window;
  CImageFile& m_ImageFile;
  IUpdateListener& m_Listener;
  CRun& m_Run;
  const std::atomic<bool>& m_StopRequested;
  const std::function<bool()>* m_ExternalStop;
  std::function<bool()> m_WorkerRunning;
};

}  // namespace zarvo
