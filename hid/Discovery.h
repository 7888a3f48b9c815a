#pragma once
// Discovery: which present HID interface is a known controller. It walks the
// backend's interfaces in their order and stops at the first whose vendor and
// product ID are a row of the identity table and that opens for reading and
// writing. What it found, and what it had to pass over, comes back as a value;
// the channel (CHid::FindDevice) is what records it.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hid/HidBackend.h"
#include "hid/Identity.h"

namespace zarvo {

// Which interfaces discovery looks at. The default looks at all of them.
struct DiscoveryFilter {
  // When set, this interface only (a user's choice of controller when
  // several are attached).
  std::string onlyPath;
  // When set, interfaces on this USB port only: a run follows its controller
  // through its switch into the loader by the port, which stays the same
  // when the controller comes back under another identity, however many
  // others switch at the same moment.
  std::string onlyPort;
  // Interfaces passed over: other controllers than the one a run follows
  // through its switch, where the system tells no port.
  std::set<std::string> excludedPaths;
};

// A known interface that the user may not open.
struct DeniedController {
  std::string path;
  DeviceKind kind;
  OpenError error;
};

struct FoundController {
  HidInterfaceInfo info;  // path, IDs and USB port
  DeviceKind kind;
};

struct DiscoveryResult {
  // The controller found, when one was.
  std::optional<FoundController> found;
  // Why the last known interface that was passed over could not be opened
  // ("KindC at /dev/hidraw3: ..."), empty when none was. Also set when a
  // later interface was found: it says which controller was left out.
  std::string skippedReason;
  // The last known interface passed over because the user may not open it.
  std::optional<DeniedController> denied;
};

// What a run looks at once it has found its controller: the interfaces on its
// USB port, or, where the system tells no port, every interface but the other
// known controllers present now.
DiscoveryFilter FollowController(const HidInterfaceInfo& found, const std::vector<HidInterfaceInfo>& present);

// One walk over the present interfaces. The found interface's open handle
// goes to `handle` (the caller closes it); `handle` is left alone otherwise.
DiscoveryResult Discover(IHidBackend& backend, const DiscoveryFilter& filter, std::unique_ptr<IHidDevice>& handle);

}  // namespace zarvo
