// The far side of a link to a simulated controller, for a stand-in of
// navigator.hid that a test puts into the page: the stand-in carries the
// reports that the WebHID backend sends to this controller and hands its
// answers back as input reports, so the backend's own code runs against the
// same strict model the bus drives. It is a module of its own, beside the
// page's (only the tests load it: the page that is shipped carries none of
// this), with a clock of the page's kind in real time.
#include <emscripten.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "hid/Identity.h"
#include "sim/SimBus.h"
#include "sim/SimulatedUser.h"
#include "web/PageLoop.h"
#include "web/PageMessages.h"

using namespace zarvo;

namespace {

struct Bridge {
  CPageLoop clock{false};
  CSimBus bus{clock};
  std::unique_ptr<CSimulatedUser> user;
  std::map<int, std::unique_ptr<IHidDevice>> handles;
  int nextHandle = 1;
};

Bridge* g_Bridge = nullptr;

}  // namespace

extern "C" {

// Plugs a simulated controller of this identity into the far side; 0 on a wrong name.
EMSCRIPTEN_KEEPALIVE int zarvo_bridge_plug(const char* identity) {
  const auto kind = ParseDeviceKind(identity);
  if (!kind) return 0;
  if (!g_Bridge) g_Bridge = new Bridge;
  g_Bridge->user = std::make_unique<CSimulatedUser>(g_Bridge->bus, *kind);
  return 1;
}

// The user pulls the controller's cable: it leaves the bus (and comes
// back only with a new zarvo_bridge_plug). 0 when none was plugged.
EMSCRIPTEN_KEEPALIVE int zarvo_bridge_unplug() {
  if (!g_Bridge || !g_Bridge->user) return 0;
  g_Bridge->bus.Unplug(g_Bridge->user->Index());
  return 1;
}

// The interfaces present now, [{path, vendorId, productId}] (the caller frees it).
EMSCRIPTEN_KEEPALIVE char* zarvo_bridge_devices() {
  auto devices = nlohmann::json::array();
  if (g_Bridge)
    for (const HidInterfaceInfo& info : g_Bridge->bus.Enumerate())
      devices.push_back({{"path", info.path}, {"vendorId", info.vendorId}, {"productId", info.productId}});
  return GiveToPage(devices);
}

// A handle on that interface, or 0.
EMSCRIPTEN_KEEPALIVE int zarvo_bridge_open(const char* path) {
  if (!g_Bridge) return 0;
  auto device = g_Bridge->bus.Open(path);
  if (!device) return 0;
  const int handle = g_Bridge->nextHandle++;
  g_Bridge->handles[handle] = std::move(device);
  return handle;
}

EMSCRIPTEN_KEEPALIVE void zarvo_bridge_close(int handle) {
  if (g_Bridge) g_Bridge->handles.erase(handle);
}

// One output report, report ID first; 1 when the controller's link took it.
EMSCRIPTEN_KEEPALIVE int zarvo_bridge_write(int handle, const std::uint8_t* report, int size) {
  if (!g_Bridge || !g_Bridge->handles.count(handle)) return 0;
  return g_Bridge->handles[handle]->Write({report, static_cast<std::size_t>(size)}) ? 1 : 0;
}

// The bytes of the next input report copied into data (64), or 0 when none is
// due yet or the interface is gone (zarvo_bridge_devices tells which).
EMSCRIPTEN_KEEPALIVE int zarvo_bridge_read(int handle, std::uint8_t* data) {
  if (!g_Bridge || !g_Bridge->handles.count(handle)) return 0;
  InputReport report{};
  if (g_Bridge->handles[handle]->Read(report, 0) != ReadStatus::Report) return 0;
  std::memcpy(data, report.data(), report.size());
  return static_cast<int>(report.size());
}

}  // extern "C"
