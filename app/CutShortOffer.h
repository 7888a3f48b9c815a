#pragma once
// What a window does at its start with the journals of cut-short runs: an
// update cut short on the controller it serves, whose loader waits at the
// same port, is offered to be finished with the same image (the user's
// "Yes" runs it as "Open" of that image and "Update" do, with every check);
// one whose image has changed or gone is told, and never used.
#include <vector>

#include "app/UpdateDlg.h"
#include "update/RunJournalFolder.h"

namespace zarvo {

// The question and the notices, in the user's language.
std::string FinishCutShortQuestion(const RunJournal& journal);
std::string CutShortImageChangedNotice(const RunJournal& journal);
std::string CutShortImageGoneNotice(const RunJournal& journal);

// After OnInitDialog, on the window's thread. True when a run started.
bool OfferToFinishCutShort(CUpdateDlg& dlg, IWindowOps& window, const std::vector<JournalFinding>& findings);

}  // namespace zarvo
