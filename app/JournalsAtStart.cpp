#include "app/JournalsAtStart.h"

#include "app/VersionCapture.h"
#include "family/ControllerTable.h"
#include "update/RecoveredRuns.h"

namespace zarvo {
namespace {

// The version query of a dialog that no one sees, as `list` asks it.
class CDialogVersionAsker final : public IVersionAsker {
 public:
  CDialogVersionAsker(IHidBackend& backend, IClock& clock) : m_Backend(backend), m_Clock(clock) {}

  bool AskHolding(const HidInterfaceInfo& device, const std::function<void(bool answered)>& whileHeld) override {
    const auto kind = MatchIdentity(device.vendorId, device.productId);
    if (!kind) return false;
    CHiddenVersionQuery query(m_Backend, m_Clock, device, *kind);
    CUpdateDlg& dlg = query.dlg;
    // Held across the query, which then keeps it, and the drop.
    if (!dlg.Channel().AcquireLock()) return false;
    dlg.Engine().QueryDeviceVersion();
    whileHeld(dlg.State().deviceVersion != kNoVersion);
    dlg.Channel().ReleaseAllLocks();
    return true;
  }

 private:
  IHidBackend& m_Backend;
  IClock& m_Clock;
};

}  // namespace

std::vector<JournalFinding> LookAtCutShortRuns(CRunJournalFolder& folder, IHidBackend& backend, IClock& clock) {
  CDialogVersionAsker asker(backend, clock);
  return SettleRecoveredRuns(folder, FindCutShortRuns(folder, backend.Enumerate()), asker);
}

}  // namespace zarvo
