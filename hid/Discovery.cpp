/*
 * Finds the controller to talk to by trying the backend's interfaces, in their order, against a
 * filter. FollowController turns a controller already found into a filter with which a later
 * Discover can find it again under another identity. Neither keeps anything between calls.
 */
#include "hid/Discovery.h"

#include "base/DebugOutput.h"

namespace zarvo {

DiscoveryFilter FollowController(const HidInterfaceInfo& found, const std::vector<HidInterfaceInfo>& present) {
  DiscoveryFilter filter;
  if (!found.port.empty()) {
    filter.onlyPort = found.port;
    return filter;
  }
  // A path that is missing from present is not excluded, so the list must already hold the other
  // controllers when the filter is made.
  for (const HidInterfaceInfo& info : present)
    if (MatchIdentity(info.vendorId, info.productId) && info.path != found.path) filter.excludedPaths.insert(info.path);
  return filter;
}

DiscoveryResult Discover(IHidBackend& backend, const DiscoveryFilter& filter, std::unique_ptr<IHidDevice>& handle) {
  DiscoveryResult result;
  for (const HidInterfaceInfo& info : backend.Enumerate()) {
    if (!filter.onlyPath.empty() && info.path != filter.onlyPath) continue;
    if (!filter.onlyPort.empty() && info.port != filter.onlyPort) continue;
    if (filter.excludedPaths.count(info.path)) continue;
    const auto kind = MatchIdentity(info.vendorId, info.productId);
    if (!kind) continue;
    // An interface that refuses read/write access is skipped even when its
    // IDs match; why is kept, since it is usually the missing udev rule.
    OpenError error;
    auto device = backend.Open(info.path, &error);
    if (!device) {
      result.skippedReason = std::string(ControllerOf(*kind).name) + " at " + info.path + ": " + error.text;
      // Each skip overwrites skippedReason, but only an access refusal sets denied, so the two can
      // speak of different interfaces.
      if (error.accessDenied) result.denied = DeniedController{info.path, *kind, error};
      DebugOutput("skipped " + result.skippedReason + "\n");
      continue;
    }
    result.found = FoundController{info, *kind};
    handle = std::move(device);
    break;
  }
  return result;
}

}  // namespace zarvo
