#pragma once
// What the command line says of the journals of cut-short runs: at the start
// of `list` and `update`, a line on standard error for each one whose
// controller waits at its port (which command finishes it, or why it cannot
// be finished); and the `resume` command that finishes one. A station says
// the same of the journal at the port of each controller it takes.
#include <string>
#include <vector>

#include "app/JournalsAtStart.h"
#include "cli/Output.h"
#include "update/RunJournalFolder.h"

namespace zarvo::cli {

// "KindE on port 1-2 (cut short while writing)".
std::string CutShortRunText(const JournalFinding& finding);
// Why a journal cannot be finished now, or empty when it can.
std::string WhyNotFinished(const JournalFinding& finding);
// "zarvo-update: the update of … cannot be finished: …".
std::string CannotBeFinished(const JournalFinding& finding);
// "finishing the update of … with IMAGE".
std::string FinishingText(const JournalFinding& finding);
// One line on standard error for each journal whose controller is attached
// in a loader at its port.
void TellCutShortRuns(COutput& output, const std::vector<JournalFinding>& findings);

}  // namespace zarvo::cli
