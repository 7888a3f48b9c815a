#pragma once
// What the doctor's checks read of the system, behind one interface so that
// tests can feed it: the udev rule folders and their files, the attached HID
// interfaces, whether the user may open a node, and who holds a controller.
// Implementations: hid/hidapi/ (Linux) and hid/win32/; MakeSystemDoctorFacts
// (hid/SystemBackend.h) picks the machine's.
#include <string>
#include <vector>

#include "hid/HidBackend.h"

namespace zarvo {

struct RuleFile {
  std::string name;  // "70-zarvo-controllers.rules"
  std::string text;  // empty for a file masked by a link to /dev/null
};

struct NodeAccess {
  bool ok = false;
  std::string reason;  // the system's words when not ok ("Permission denied")
};

enum class HoldKind {
  Lock,      // holds the controller's lock: an update would be refused
  OpenNode,  // has the node open without the lock
};

struct ControllerHolder {
  HoldKind kind = HoldKind::Lock;
  int pid = 0;          // 0 when the system does not tell
  std::string program;  // its name, where the system tells
};

class IDoctorFacts {
 public:
  virtual ~IDoctorFacts() = default;
  // The folders udev reads rules from, the one that wins a name first; none
  // on a system without udev.
  virtual std::vector<std::string> RuleFolders() = 0;
  // The *.rules files of one folder.
  virtual std::vector<RuleFile> RuleFiles(const std::string& folder) = 0;
  // The HID interfaces present, as the backend enumerates them. Each call is
  // a new look: what the calls below tell may be gathered for all of these
  // interfaces at once.
  virtual std::vector<HidInterfaceInfo> Interfaces() = 0;
  // Whether this user may open the interface for reading and writing.
  virtual NodeAccess AccessOf(const HidInterfaceInfo& device) = 0;
  // The other programs that hold the interface or its controller's lock.
  virtual std::vector<ControllerHolder> HoldersOf(const HidInterfaceInfo& device) = 0;
  // The user opens every node whatever the rules say (root).
  virtual bool Privileged() = 0;
};

}  // namespace zarvo
