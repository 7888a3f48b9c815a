/*
 * Finds updates that were cut short and finishes one of them on request. RunResume collects the
 * findings, narrows them to the controllers named with --device, reports those that cannot be
 * resumed and passes a single resumable one to RunUpdate as an ordinary update tied to the
 * journal's checksum. TellCutShortRuns only prints where such updates stand and starts nothing.
 * Both share the text helpers, in which CutShortRunText names the run and WhyNotFinished supplies
 * the reason.
 */
#include <algorithm>

#include "cli/Commands.h"
#include "cli/CutShortRuns.h"
#include "cli/Said.h"
#include "cli/Session.h"
#include "cli/TextEscape.h"
#include "image/VersionText.h"

namespace zarvo::cli {

// Gives the bare reason; CannotBeFinished puts the program name and the run around it. Resumable
// yields an empty string, which would leave that sentence without a reason, so both callers test
// for Resumable before they ask.
std::string WhyNotFinished(const JournalFinding& finding) {
  const RunJournal& journal = finding.journal;
  switch (finding.standing) {
    case JournalStanding::Resumable: return {};
    case JournalStanding::ImageChanged:
      return Tr("{image} has changed since (CRC-32 {then} then, {now} now); it is not written: update the "
                "controller with a good image",
                {{"image", Escaped(journal.imagePath)},
                 {"then", FormatCrc32(journal.imageCrc32)},
                 {"now", FormatCrc32(finding.crcNow)}});
    case JournalStanding::ImageGone:
      // The reason the image cannot be read is the core's, and English.
      return Tr("{problem}; update the controller with a good image", {{"problem", Escaped(finding.imageProblem)}});
    case JournalStanding::NotInLoader:
      return Tr("the controller at the port runs its application ({kind}): nothing waits to be finished",
                {{"kind", Escaped(finding.deviceKind)}});
    case JournalStanding::OtherIdentity:
      return Tr("at the port is a {kind}, not this controller in its loader", {{"kind", Escaped(finding.deviceKind)}});
    case JournalStanding::NotAttached: return Tr("no known controller is attached at the port");
  }
  // The switch has no default, so a standing it does not list ends here with an empty reason.
  return {};
}

std::string CannotBeFinished(const JournalFinding& finding) {
  return Tr("zarvo-update: the update of {run} cannot be finished: {reason}",
            {{"run", CutShortRunText(finding)}, {"reason", WhyNotFinished(finding)}});
}

std::string FinishingText(const JournalFinding& finding) {
  return Tr("finishing the update of {run} with {image}",
            {{"run", CutShortRunText(finding)}, {"image", Escaped(finding.journal.imagePath)}});
}

std::string CutShortRunText(const JournalFinding& finding) {
  const RunJournal& journal = finding.journal;
  return Tr("{identity} on port {port} (cut short while {phase})",
            {{"identity", Escaped(journal.identity)},
             {"port", Escaped(journal.port)},
             {"phase", std::string(RunStateCode(journal.phase))}});
}

// Prints one line for each finding that concerns a controller waiting here: the command to type
// when it can be resumed, else why it cannot. A standing added later would fall into the second
// group unless it is also listed in the skip below.
void TellCutShortRuns(COutput& output, const std::vector<JournalFinding>& findings) {
  for (const JournalFinding& finding : findings) {
    // A journal whose controller is not waiting here is not this moment's business.
    if (finding.standing == JournalStanding::NotAttached || finding.standing == JournalStanding::NotInLoader ||
        finding.standing == JournalStanding::OtherIdentity)
      continue;
    output.Err() << (finding.standing == JournalStanding::Resumable
                         ? Tr("zarvo-update: the update of {run} waits in its loader; finish it with: {command}",
                              {{"run", CutShortRunText(finding)}, {"command", "zarvo-update resume"}})
                         : CannotBeFinished(finding))
                 << '\n';
  }
}

int RunResume(const UpdateOptions& options, const CommonOptions& common, CliEnvironment& env, COutput& output) {
  std::vector<JournalFinding> findings;
  {
    // Looked at with a session of its own: the update opens its own.
    auto session = OpenSession(common, env);
    // Without a journal folder the session has no journals; the findings then stay empty and the
    // command ends as "nothing to finish" with kExitOk.
    if (session->journals) findings = LookAtCutShortRuns(*session->journals, *session->backend, *session->clock);
  }
  // --device: only the journals of those controllers.
  if (!common.devicePaths.empty())
    std::erase_if(findings, [&](const JournalFinding& finding) {
      // The paths are compared as exact text, so a finding stays only if its device path is
      // spelled as on the command line.
      return std::find(common.devicePaths.begin(), common.devicePaths.end(), finding.device.path) ==
             common.devicePaths.end();
    });
  // These point into findings, so that vector must not grow or shrink from here on; the erasing
  // above has to come first.
  std::vector<const JournalFinding*> resumable;
  // Matters only when nothing can be resumed: one resumable finding is enough to go on, whatever
  // the others reported.
  int blocked = kExitOk;
  for (const JournalFinding& finding : findings) {
    if (finding.standing == JournalStanding::Resumable) {
      resumable.push_back(&finding);
      continue;
    }
    // Reported, never used; the first in port order gives the exit code.
    output.Err() << CannotBeFinished(finding) << '\n';
    // kExitOk stands for "none blocked so far". With an ImageGone finding followed by an
    // ImageChanged one, the first sets kExitCannotRead and the second leaves it alone.
    if (blocked == kExitOk)
      blocked = finding.standing == JournalStanding::ImageChanged ? kExitImageRefused
                : finding.standing == JournalStanding::ImageGone  ? kExitCannotRead
                                                                  : kExitNoController;
  }
  if (resumable.empty()) {
    // Taken after the --device filter, so journals of other controllers also count as nothing to
    // finish. In that case blocked is still kExitOk and the result is ok; otherwise the reasons
    // have already gone to Err above.
    const bool nothing = findings.empty();
    if (output.Json())
      output.Event("result", {{"ok", blocked == kExitOk},
                              {"code", nothing ? "nothing-to-finish" : "not-resumable"},
                              {"exitCode", blocked}});
    else if (nothing)
      output.Out() << Tr("no cut-short update to finish") << '\n';
    return FinishOutput(output, blocked);
  }
  // Naming several resumable controllers with --device still ends here, because the filter keeps
  // each of them; one command finishes one update.
  if (resumable.size() > 1) {
    // Which one goes first is the user's choice, as with update.
    output.Err() << Tr("zarvo-update: several cut-short updates can be finished; choose one with --device:") << '\n';
    for (const JournalFinding* finding : resumable)
      output.Err() << "  "
                   << Tr("{run} at {device}", {{"run", CutShortRunText(*finding)}, {"device", Escaped(finding->device.path)}})
                   << '\n';
    return kExitUsage;
  }
  const JournalFinding& finding = *resumable.front();
  if (!output.Json()) output.Out() << FinishingText(finding) << '\n';
  // The whole update, with every check before anything is erased; only the
  // image must still be the one the journal names.
  UpdateOptions resume = options;
  // The file can change between the look above and the update's own reading of it, so the
  // journal's checksum goes along with the request.
  resume.expectedCrc32 = finding.journal.imageCrc32;
  CommonOptions onIt = common;
  // Replaces the user's list instead of adding to it. Without --device the list was empty, and the
  // update would have to choose among the attached controllers itself.
  onIt.devicePaths = {finding.device.path};
  return RunUpdate(finding.journal.imagePath, resume, onIt, env, output);
}

}  // namespace zarvo::cli
