#include "update/RecoveredRuns.h"

#include <algorithm>

namespace zarvo {

std::vector<JournalFinding> SettleRecoveredRuns(IRunJournalStore& store, std::vector<JournalFinding> findings,
                                                IVersionAsker& asker) {
  std::erase_if(findings, [&](const JournalFinding& finding) {
    if (finding.standing != JournalStanding::NotInLoader) return false;
    bool dropped = false;
    // Dropped under the lock: no run can start on the controller between
    // its answer and the drop.
    asker.AskHolding(finding.device, [&](bool answered) {
      if (!answered) return;
      store.Drop(finding.journal.port);
      dropped = true;
    });
    return dropped;
  });
  return findings;
}

}  // namespace zarvo
