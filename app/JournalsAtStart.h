#pragma once
// What a program does first with the journals of cut-short runs: it looks
// at each against the controllers attached, and drops those whose controller
// has been recovered since (update/RecoveredRuns.h), asking the controller's
// version as `list` does. The window and the command line both start so.
#include <vector>

#include "base/Clock.h"
#include "hid/HidBackend.h"
#include "update/RunJournalFolder.h"

namespace zarvo {

// The journals left, each with its standing, in port order.
std::vector<JournalFinding> LookAtCutShortRuns(CRunJournalFolder& folder, IHidBackend& backend, IClock& clock);

}  // namespace zarvo
