#include "ui/DoctorTexts.h"

#include <string_view>

#include "ui/Catalogue.h"

namespace zarvo {
namespace {

// A fix that is a command to run: the doctor writes its commands first,
// then any remark in brackets.
bool IsCommand(std::string_view fix) {
  return fix.rfind("zarvo-update ", 0) == 0 || fix.rfind("sudo ", 0) == 0;
}

std::string CommandPart(const std::string& fix) {
  const auto remark = fix.find(" (");
  return remark == std::string::npos ? fix : fix.substr(0, remark);
}

std::string Says(const DoctorFinding& finding) {
  const std::string& device = finding.device;
  if (finding.check == "udev-rule" && !finding.blocks)
    return Tr("No udev rule grants every controller: this user needs none, other users do.");
  if (finding.check == "udev-rule") return Tr("No udev rule gives this user access to every controller.");
  if (finding.check == "controllers") return Tr("The system sees no controller.");
  if (finding.check == "access") return Tr("This user may not open the controller at {device}.", {{"device", device}});
  if (finding.check == "loader-access")
    return Tr("The controller at {device} comes back in its update mode under an identity that no udev rule "
              "grants: the update would stop there.",
              {{"device", device}});
  if (finding.check == "holder")
    return Tr("Another program holds the controller at {device} for an update of its own.", {{"device", device}});
  if (finding.check == "unknown-product")
    return Tr("The device at {device} has a vendor ID of the controllers but a product ID that this "
              "zarvo-update does not know.",
              {{"device", device}});
  if (finding.check == "holder")
    return Tr("Another program has the controller at {device} open: what it writes may disturb an update.",
              {{"device", device}});
  return finding.says;  // a check this window does not know yet
}

// What a check that passed found.
std::string SaysOk(const DoctorFinding& finding, std::size_t controllers) {
  const std::string& device = finding.device;
  if (finding.check == "udev-rule") return Tr("The udev rule grants every controller.");
  if (finding.check == "controllers")
    return Tr("Controllers the system sees: {count}.", {{"count", std::to_string(controllers)}});
  if (finding.check == "access") return Tr("This user may open the controller at {device}.", {{"device", device}});
  if (finding.check == "loader-access")
    return Tr("The controller at {device} comes back in its update mode under an identity that the udev rule "
              "grants.",
              {{"device", device}});
  if (finding.check == "holder") return Tr("No other program holds the controller at {device}.", {{"device", device}});
  return finding.says;
}

std::string Fix(const DoctorFinding& finding) {
  if (IsCommand(finding.fix)) return Tr("Fix: run {command}", {{"command", CommandPart(finding.fix)}});
  if (finding.check == "controllers")
    return Tr("Fix: {fix}", {{"fix", Tr("plug a controller in, with a cable that carries data.")}});
  if (finding.check == "access")
    return Tr("Fix: {fix}", {{"fix", Tr("close the program that has the controller open.")}});
  if (finding.check == "holder") {
    const auto kill = finding.fix.find("kill ");
    if (kill != std::string::npos)
      return Tr("Fix: let that update end, or stop it: {command}", {{"command", finding.fix.substr(kill)}});
    if (finding.blocks) return Tr("Fix: {fix}", {{"fix", Tr("let the other program's update end, or close it.")}});
    return Tr("Fix: {fix}", {{"fix", Tr("close the programs that have the controller open before the update.")}});
  }
  if (finding.check == "unknown-product") return Tr("Fix: {fix}", {{"fix", Tr("install a newer zarvo-update.")}});
  return Tr("Fix: {fix}", {{"fix", finding.fix}});
}

}  // namespace

std::string FindingText(const DoctorFinding& finding, std::size_t controllers) {
  return finding.ok ? SaysOk(finding, controllers) : Says(finding);
}

std::string FindingFixText(const DoctorFinding& finding) { return finding.ok ? std::string() : Fix(finding); }

std::string BlockingFindingsText(const std::vector<DoctorFinding>& findings) {
  if (findings.empty()) return Tr("Nothing on this system blocks an update now.");
  std::string text = Tr("What on this system stops an update:");
  for (const DoctorFinding& finding : findings) text += "\n\n• " + Says(finding) + "\n  " + Fix(finding);
  return text;
}

std::string FindingsAsFound(const std::vector<DoctorFinding>& findings) {
  std::string text;
  for (const DoctorFinding& finding : findings)
    text += (text.empty() ? "" : "\n") + finding.says + (finding.fix.empty() ? "" : "; fix: " + finding.fix);
  return text;
}

}  // namespace zarvo
