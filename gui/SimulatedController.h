#pragma once
// --simulate KIND[:FAULT...]: one simulated controller of that identity, with
// those faults, on the simulated bus, with 1 ms per report, and the simulated
// user who enters the loader by hand when the dialog asks for it.
#include "hid/Identity.h"
#include "sim/SimSpelling.h"
#include "sim/SimulatedUser.h"
#include "update/UpdateListener.h"

namespace zarvo {

// The window's listener: passes the dialog's reports on to next (or to none)
// and has the simulated user follow the instructions: kHandEntryDelayMs after
// being asked, the controller replugs into its loader.
class CSimulatedController final : public CHandEntryListener {
 public:
  // Plugs the controller into the bus.
  CSimulatedController(CSimBus& bus, const SimSpelling& spelling, IUpdateListener* next = nullptr)
      : CHandEntryListener([this] { m_User.AskedToEnterLoader(); }, next), m_User(bus, spelling) {}

 private:
  CSimulatedUser m_User;
};

}  // namespace zarvo
