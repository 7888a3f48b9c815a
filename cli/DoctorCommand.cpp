/*
 * Runs the system checks, prints the findings as JSON or one line each, and derives the exit code
 * from them. RunDoctor serves the udev rule first, then refuses options that do not fit, and only
 * then opens a session. DoctorLines chooses between the English sentences a finding carries and
 * the catalogue's, which ShownLines puts together; both escape the text before printing it.
 */
#include <algorithm>

#include "cli/Commands.h"
#include "cli/DoctorLines.h"
#include "cli/Said.h"
#include "cli/Session.h"
#include "cli/TextEscape.h"
#include "family/UdevRule.h"
#include "hid/Doctor.h"
#include "hid/SystemBackend.h"
#include "ui/DoctorTexts.h"

namespace zarvo::cli {
namespace {

// The command's own texts.
constexpr const char* kOkMark = "ok       ";
// The three marks are padded to the same nine characters, so that the sentences start in one
// column.
constexpr const char* kBlocksMark = "blocks   ";
constexpr const char* kWarningMark = "warning  ";
constexpr const char* kFixWord = "; fix: ";

nlohmann::json FindingJson(const DoctorFinding& finding) {
  nlohmann::json entry{{"check", finding.check},
                       {"ok", finding.ok},
                       {"blocks", finding.blocks},
                       {"says", finding.says},
                       {"fix", finding.fix}};
  // The key is left out, not empty, for a finding that concerns no device; "fix" is there even
  // when it is empty.
  if (!finding.device.empty()) entry["device"] = finding.device;
  return entry;
}

// The findings' own sentences are English; another language shows the
// sentence its catalogue has for each check.
std::string ShownLines(const DoctorReport& report) {
  // Counted ahead of the loop because FindingText takes the total with each finding, whatever that
  // finding's own check is.
  const auto controllers = static_cast<std::size_t>(std::count_if(
      report.findings.begin(), report.findings.end(), [](const DoctorFinding& f) { return f.check == "access"; }));
  std::string lines;
  for (const DoctorFinding& finding : report.findings) {
    // ok is tested first, so blocks matters only for a finding that failed: failed and blocking
    // gives "blocks", failed and not blocking gives "warning".
    const std::string mark = finding.ok ? Tr("passed") : finding.blocks ? Tr("blocks") : Tr("warning");
    const std::string fix = FindingFixText(finding);
    lines += mark + "  " + Escaped(FindingText(finding, controllers)) + (fix.empty() ? "" : " " + Escaped(fix)) + '\n';
  }
  return lines;
}

}  // namespace

std::string DoctorLines(const DoctorReport& report) {
  if (!ShowsEnglishDetails()) return ShownLines(report);
  std::string lines;
  for (const DoctorFinding& finding : report.findings) {
    // Same order of tests as in ShownLines, so both languages class a finding alike.
    const char* mark = finding.ok ? kOkMark : finding.blocks ? kBlocksMark : kWarningMark;
    lines += mark + Escaped(finding.says) + (finding.ok ? "" : kFixWord + Escaped(finding.fix)) + '\n';
  }
  return lines;
}

int RunDoctor(const DoctorOptions& options, const CommonOptions& common, CliEnvironment& env, COutput& output) {
  // Returns before the option check and before a session is opened, so printing the rule needs no
  // controller and ignores --simulate and --device.
  if (options.udevRule) {
    output.Out() << UdevRuleText();
    return FinishOutput(output, kExitOk);
  }
  if (!common.simulate.empty() || !common.devicePaths.empty()) {
    env.err << Tr("zarvo-update: doctor looks at this system's controllers; --simulate and --device do not go "
                  "with it")
            << '\n';
    return kExitUsage;
  }
  auto session = OpenSession(common, env);
  // The facts are a temporary built on the session's backend: they last until CheckSystem returns,
  // and the session has to outlive them.
  const DoctorReport report = CheckSystem(*MakeSystemDoctorFacts(*session->backend));
  if (output.Json()) {
    nlohmann::json findings = nlohmann::json::array();
    for (const DoctorFinding& finding : report.findings) findings.push_back(FindingJson(finding));
    // The top-level "blocks" is the verdict for the whole report, from the same call that picks
    // the exit code below; each finding has its own "blocks" too.
    output.Out() << JsonText({{"findings", findings}, {"blocks", report.Blocks()}}) << '\n';
  } else {
    output.Out() << DoctorLines(report);
  }
  // Nothing blocks an update: 0; else what a script reads as "no controller to update".
  return FinishOutput(output, report.Blocks() ? kExitNoController : kExitOk);
}

}  // namespace zarvo::cli
