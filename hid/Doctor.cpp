/*
 * Checks whether an update could run on this system and reports each result as a finding, with a
 * remedy where there is one. CheckSystem first reduces the udev rule files to the identities they
 * grant, then sorts the attached interfaces into known and unknown ones, and last looks at access,
 * loader and other holders for each known controller. The rule state from the first step also
 * decides remedies and loader findings in the last. The wording comes from the says functions, and
 * Blocks sums up the report.
 */
#include "hid/Doctor.h"

#include <algorithm>
#include <set>

#include "family/UdevRule.h"

namespace zarvo {
namespace {

// The doctor's texts, all in one place.
namespace says {

// The separator in last replaces the comma before the final item only: A, B and C with " and "
// give "A, B and C", two items give "A and B", one item stands alone and an empty list gives an
// empty text.
std::string Join(const std::vector<std::string>& items, const std::string& last) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += i + 1 == items.size() ? last : ", ";
    text += items[i];
  }
  return text;
}

std::string Identity(DeviceKind kind) {
  const ControllerRow& row = ControllerOf(kind);
  return std::string(row.name) + " (" + UsbIdText(row.vendorId, row.productId) + ")";
}

std::string Identities(const std::vector<DeviceKind>& kinds) {
  std::vector<std::string> names;
  for (DeviceKind kind : kinds) names.push_back(Identity(kind));
  return Join(names, " and ");
}

// Joined with "or", unlike Identities, because the controller comes back as one of these kinds and
// not as all of them at once.
std::string Names(std::span<const DeviceKind> kinds) {
  std::vector<std::string> names;
  for (DeviceKind kind : kinds) names.emplace_back(ControllerOf(kind).name);
  return Join(names, " or ");
}

std::string Controller(const HidInterfaceInfo& device, DeviceKind kind) {
  return std::string(ControllerOf(kind).name) + " at " + device.path +
         (device.port.empty() ? "" : " (port " + device.port + ")");
}

std::string RuleGrantsAll(const std::vector<std::string>& files) {
  return "the udev rule " + Join(files, " and ") + " grants every controller identity";
}
std::string NoRule(const std::vector<std::string>& folders) {
  return "no udev rule in " + Join(folders, " or ") + " grants access to the controllers";
}
std::string RuleLacks(const std::vector<std::string>& files, const std::vector<DeviceKind>& missing) {
  return "the udev rule " + Join(files, " and ") + " does not grant " + Identities(missing);
}
std::string PrivilegedNeedsNoRule() { return " (this user needs none; others do)"; }

std::string NoController() { return "the system sees no controller"; }
std::string SeesControllers(std::size_t count) {
  return "the system sees " + std::to_string(count) + (count == 1 ? " controller" : " controllers");
}
std::string PlugIn() { return "plug a controller in, with a cable that carries data"; }
std::string PlugInAsHid() {
  return PlugIn() + "; Device Manager must list it under Human Interface Devices, with the system's HID driver";
}

std::string UnknownProduct(const HidInterfaceInfo& device) {
  return "the device " + UsbIdText(device.vendorId, device.productId) + " at " + device.path +
         " has a vendor ID of the controllers but a product ID that this zarvo-update does not know";
}
std::string NewerVersion() { return "install a newer zarvo-update"; }

std::string MayOpen(const std::string& controller) { return "this user may open " + controller; }
std::string MayNotOpen(const std::string& controller, const std::string& reason) {
  return "this user may not open " + controller + (reason.empty() ? "" : ": " + reason);
}
std::string ApplyRule() {
  return "sudo udevadm control --reload-rules && sudo udevadm trigger (the rule grants the user at the "
         "active local seat only)";
}
std::string CloseOtherProgram() { return "close the program that has the controller open"; }

std::string LoaderGranted(const std::string& controller, std::span<const DeviceKind> loader) {
  return controller + " comes back as " + Names(loader) + " to be updated, which the udev rule grants";
}
std::string LoaderNotGranted(const std::string& controller, std::span<const DeviceKind> loader,
                             const std::vector<DeviceKind>& missing) {
  return controller + " comes back as " + Names(loader) + " to be updated, but no udev rule grants " +
         Identities(missing) + ": the update would stop at its loader";
}

// A pid of 0 counts as unknown: the name then stands alone, or "another program" when that is
// empty too. Pid 42 with the name x gives "process 42 (x)", and without a name "process 42".
std::string Program(const ControllerHolder& holder) {
  if (holder.pid == 0) return holder.program.empty() ? "another program" : holder.program;
  return "process " + std::to_string(holder.pid) + (holder.program.empty() ? "" : " (" + holder.program + ")");
}
std::string NotHeld(const std::string& controller) { return "no other program holds " + controller; }
std::string HoldsLock(const ControllerHolder& holder, const std::string& controller) {
  return Program(holder) + " holds " + controller + " for an update of its own";
}
std::string HasOpen(const std::vector<ControllerHolder>& holders, const std::string& controller) {
  std::vector<std::string> programs;
  for (const ControllerHolder& holder : holders) programs.push_back(Program(holder));
  return Join(programs, " and ") + (holders.size() == 1 ? " has " : " have ") + controller +
         " open; what it writes may disturb an update";
}
// Only a nonzero pid may go into the command, since kill 0 would signal the whole process group of
// the shell's user.
std::string EndHolder(const ControllerHolder& holder) {
  return holder.pid ? "let that update end, or stop it: kill " + std::to_string(holder.pid)
                    : "let the other program's update end, or close it";
}
std::string CloseHolders(const std::vector<ControllerHolder>& holders) {
  std::vector<std::string> programs;
  for (const ControllerHolder& holder : holders) programs.push_back(Program(holder));
  return "close " + Join(programs, " and ") + " before the update";
}

}  // namespace says

bool Granted(const std::vector<DeviceKind>& granted, DeviceKind kind) {
  return std::find(granted.begin(), granted.end(), kind) != granted.end();
}

// What the rules udev reads grant: a file's name is decided by the first
// folder that holds it, as udev lets /etc override /usr/lib.
struct RuleState {
  // Holds each identity once, in the order in which the files first grant it.
  std::vector<DeviceKind> granted;
  std::vector<std::string> files;  // the files that grant any identity
};

RuleState ReadRules(IDoctorFacts& facts, const std::vector<std::string>& folders) {
  RuleState state;
  std::set<std::string> decided;
  for (const std::string& folder : folders)
    for (const RuleFile& file : facts.RuleFiles(folder)) {
      // The name is marked as decided before the text is looked at, so a file that grants nothing
      // still hides its namesake in a later folder. If 70-a.rules is empty in the first folder and
      // grants an identity in the second, that identity stays ungranted. The folders must
      // therefore come in udev's order of precedence.
      if (!decided.insert(file.name).second) continue;
      const std::vector<DeviceKind> kinds = KindsGrantedBy(file.text);
      if (kinds.empty()) continue;
      // A file is listed even when earlier files already granted the same identities, so one
      // finding can name several files.
      state.files.push_back(folder + "/" + file.name);
      for (DeviceKind kind : kinds)
        if (!Granted(state.granted, kind)) state.granted.push_back(kind);
    }
  return state;
}

// Keeps the order of kinds. An empty result means that nothing is missing, which is also the
// answer when kinds is empty.
std::vector<DeviceKind> Lacking(const RuleState& rules, std::span<const DeviceKind> kinds) {
  std::vector<DeviceKind> missing;
  for (DeviceKind kind : kinds)
    if (!Granted(rules.granted, kind)) missing.push_back(kind);
  return missing;
}

// Built from the identity table, so RuleFinding also demands a grant for a row added there later.
std::vector<DeviceKind> AllKinds() {
  std::vector<DeviceKind> kinds;
  for (const ControllerRow& row : kControllerTable) kinds.push_back(row.kind);
  return kinds;
}

// Tells a product that the table lacks from an unrelated HID device. CheckSystem asks this only
// after MatchIdentity has found no row.
bool FamilyVendor(std::uint16_t vendorId) {
  return std::any_of(kControllerTable.begin(), kControllerTable.end(),
                     [vendorId](const ControllerRow& row) { return row.vendorId == vendorId; });
}

// Passes only when the rules grant every identity in the table, not just those attached. The
// folders must not be empty, since the remedy installs into the first of them. For a privileged
// user a gap is still reported but does not block.
DoctorFinding RuleFinding(const RuleState& rules, const std::vector<std::string>& folders, bool privileged) {
  const std::vector<DeviceKind> all = AllKinds();
  const std::vector<DeviceKind> missing = Lacking(rules, all);
  if (missing.empty()) return {"udev-rule", true, false, says::RuleGrantsAll(rules.files), "", ""};
  const std::string text = rules.files.empty() ? says::NoRule(folders) : says::RuleLacks(rules.files, missing);
  return {"udev-rule", false, !privileged, text + (privileged ? says::PrivilegedNeedsNoRule() : ""),
          UdevRuleInstallCommand(folders.front()), ""};
}

}  // namespace

// The file is written by tee under sudo because a plain redirection would be opened by the user's
// own shell, without root's rights. Reloading makes udev read the new file, and the trigger
// replays device events so that controllers already attached get the new access.
std::string UdevRuleInstallCommand(const std::string& folder) {
  return "zarvo-update doctor --udev-rule | sudo tee " + folder + "/" + kUdevRuleName +
         " >/dev/null && sudo udevadm control --reload-rules && sudo udevadm trigger";
}

// A finding that failed does not block by itself: an unknown product, or a program that merely has
// the node open, is reported with blocks unset. A report without findings does not block.
bool DoctorReport::Blocks() const {
  return std::any_of(findings.begin(), findings.end(), [](const DoctorFinding& f) { return f.blocks; });
}

DoctorReport CheckSystem(IDoctorFacts& facts) {
  DoctorReport report;
  auto& findings = report.findings;
  const std::vector<std::string> folders = facts.RuleFolders();
  // No rule folders means that udev does not decide here, so the rule and loader checks are left
  // out. The calls of folders.front() below depend on this flag, directly or through ruleBlocks.
  const bool udev = !folders.empty();
  const bool privileged = facts.Privileged();
  const RuleState rules = udev ? ReadRules(facts, folders) : RuleState{};
  if (udev) findings.push_back(RuleFinding(rules, folders, privileged));
  // Where the rule decides: a user who needs none is not blocked by it.
  const auto ruleBlocks = [&](std::span<const DeviceKind> kinds) {
    // One missing identity is enough: if the rules grant only A, the answer for A alone is false
    // and for A and B together true.
    return udev && !privileged && !Lacking(rules, kinds).empty();
  };

  const std::vector<HidInterfaceInfo> interfaces = facts.Interfaces();
  std::vector<std::pair<HidInterfaceInfo, DeviceKind>> known;
  for (const HidInterfaceInfo& device : interfaces) {
    // An unknown product gets its own finding but does not enter known. If it is the only device
    // attached, the blocking "no controller" finding follows it.
    if (const auto kind = MatchIdentity(device.vendorId, device.productId))
      known.emplace_back(device, *kind);
    else if (FamilyVendor(device.vendorId))
      findings.push_back({"unknown-product", false, false, says::UnknownProduct(device), says::NewerVersion(),
                          device.path});
  }
  if (known.empty())
    findings.push_back(
        {"controllers", false, true, says::NoController(), udev ? says::PlugIn() : says::PlugInAsHid(), ""});
  else
    findings.push_back({"controllers", true, false, says::SeesControllers(known.size()), "", ""});

  for (const auto& [device, kind] : known) {
    const std::string controller = says::Controller(device, kind);
    const DeviceKind own[] = {kind};

    const NodeAccess access = facts.AccessOf(device);
    if (access.ok) {
      findings.push_back({"access", true, false, says::MayOpen(controller), "", device.path});
    } else {
      // Installing the rule helps only where a missing grant is the cause. If the rules already
      // grant this identity, they may just not have been applied to the node yet, hence the
      // reload. Without udev, another program is taken as the cause.
      const std::string fix = ruleBlocks(own) ? UdevRuleInstallCommand(folders.front())
                              : udev          ? says::ApplyRule()
                                              : says::CloseOtherProgram();
      findings.push_back({"access", false, true, says::MayNotOpen(controller, access.reason), fix, device.path});
    }

    const ControllerRow& row = ControllerOf(kind);
    // The node that the controller will have as its loader does not exist yet, so its access
    // cannot be tried as above and only the rules can tell. A controller that opens now could
    // otherwise switch and then be out of reach halfway through the update.
    if (udev && row.SwitchesFirst()) {
      const auto loader = row.loaderComesBackAs;
      if (ruleBlocks(loader))
        findings.push_back({"loader-access", false, true,
                            says::LoaderNotGranted(controller, loader, Lacking(rules, loader)),
                            UdevRuleInstallCommand(folders.front()), device.path});
      else
        findings.push_back({"loader-access", true, false, says::LoaderGranted(controller, loader), "", device.path});
    }

    const std::vector<ControllerHolder> holders = facts.HoldersOf(device);
    // A lock outranks an open node. With P having the node open and Q holding the lock, the
    // finding names Q alone and blocks; without Q it names P and only warns.
    const auto locker = std::find_if(holders.begin(), holders.end(),
                                     [](const ControllerHolder& h) { return h.kind == HoldKind::Lock; });
    if (locker != holders.end())
      findings.push_back({"holder", false, true, says::HoldsLock(*locker, controller), says::EndHolder(*locker),
                          device.path});
    else if (!holders.empty())
      findings.push_back({"holder", false, false, says::HasOpen(holders, controller), says::CloseHolders(holders),
                          device.path});
    else
      findings.push_back({"holder", true, false, says::NotHeld(controller), "", device.path});
  }
  return report;
}

}  // namespace zarvo
