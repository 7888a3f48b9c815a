/*
 * Words what the user is told about an update that was cut short, and decides whether the window
 * goes on to finish it. OfferToFinishCutShort looks for the finding that belongs to the dialog's
 * own controller, and that finding's standing alone picks a notice, a question or silence. After a
 * "Yes" the journal's image goes through OpenImage and a CRC-32 comparison, and OnUpdate is
 * reached only when both agree with the journal.
 */
#include "app/CutShortOffer.h"

#include "ui/Catalogue.h"
#include "ui/Texts.h"

namespace zarvo {

std::string FinishCutShortQuestion(const RunJournal& journal) {
  return Tr("The last update of {controller} on port {port} was cut short, and the controller waits in its "
            "update mode.\n\nFinish it now with the same image?\n\n{image}",
            {{"controller", journal.identity}, {"port", journal.port}, {"image", journal.imagePath}});
}

std::string CutShortImageChangedNotice(const RunJournal& journal) {
  return Tr("The last update of {controller} on port {port} was cut short, but its image has changed since and "
            "is not used:\n\n{image}\n\nOpen a good image, then update the controller.",
            {{"controller", journal.identity}, {"port", journal.port}, {"image", journal.imagePath}});
}

std::string CutShortImageGoneNotice(const RunJournal& journal) {
  return Tr("The last update of {controller} on port {port} was cut short, but its image can no longer be read "
            "and is not used:\n\n{image}\n\nOpen a good image, then update the controller.",
            {{"controller", journal.identity}, {"port", journal.port}, {"image", journal.imagePath}});
}

bool OfferToFinishCutShort(CUpdateDlg& dlg, IWindowOps& window, const std::vector<JournalFinding>& findings) {
  // The window serves one controller: only its own journal is its business.
  const auto kind = dlg.State().DeviceKind.Current();
  // Opening the journal's image replaces the one the dialog holds, so nothing is offered while a
  // worker or a run is going on.
  if (!kind || dlg.WorkerRunning() || dlg.Run().Active()) return false;
  const std::string& port = dlg.Channel().DeviceInfo().port;
  const std::string title = LoadUiText(kTextTitle);
  for (const JournalFinding& finding : findings) {
    // Without the check for an empty port, a journal and a device that both lack one would compare
    // equal. The path must agree too: a finding judged against another node is passed over.
    if (port.empty() || finding.journal.port != port || finding.device.path != dlg.Channel().DeviceInfo().path)
      continue;
    switch (finding.standing) {
      case JournalStanding::ImageChanged:
        window.MessageBox(CutShortImageChangedNotice(finding.journal), title);
        return false;
      case JournalStanding::ImageGone:
        window.MessageBox(CutShortImageGoneNotice(finding.journal), title);
        return false;
      case JournalStanding::Resumable: {
        // A "No" returns before OpenImage, so the image open until now stays as it is.
        if (!window.AskYesNo(FinishCutShortQuestion(finding.journal), title)) return false;
        // What was open before comes back when the journal's image cannot
        // be used: the user chose no other file.
        const std::string before = dlg.State().imageOpen ? dlg.Data().imagePath : std::string();
        // Opened afresh: the file may have changed since the journal was looked at.
        if (!dlg.OpenImage(finding.journal.imagePath)) {
          dlg.RestoreImage(before);
          window.MessageBox(CutShortImageGoneNotice(finding.journal), title);
          return false;
        }
        // The file could be read, but its content differs from what the journal recorded.
        // OpenImage has already put it in the dialog, hence the restore before the notice.
        if (dlg.Data().imageCrc32 != finding.journal.imageCrc32) {
          dlg.RestoreImage(before);
          window.MessageBox(CutShortImageChangedNotice(finding.journal), title);
          return false;
        }
        dlg.OnUpdate();
        return true;
      }
      // Nothing is said for these: no loader waits here for this journal's image.
      case JournalStanding::NotInLoader:
      case JournalStanding::OtherIdentity:
      case JournalStanding::NotAttached: return false;
    }
  }
  return false;
}

}  // namespace zarvo
