#pragma once
// What the command line says of the journals of cut-short runs: at the start
// of `list` and `update`, a line on standard error for each one whose
// controller waits at its port (which command finishes it, or why it cannot
// be finished); and the `resume` command that finishes one.
#include <string>
#include <vector>

#include "app/JournalsAtStart.h"
#include "cli/Output.h"
#include "update/RunJournalFolder.h"

namespace zarvo::cli {

// "KindE on port 1-2 (cut short while writing)".
std::string CutShortRunText(const JournalFinding& finding);
// One line on standard error for each journal whose controller is attached
// in a loader at its port.
void TellCutShortRuns(COutput& output, const std::vector<JournalFinding>& findings);

}  // namespace zarvo::cli
