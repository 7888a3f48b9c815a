#pragma once
// What the front ends' --simulate puts on a bus: one controller of an identity,
// with the faults its spelling asks for, on a link of the given latency, and
// the user in front of it, who enters the loader by hand a little after being
// asked to.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/Clock.h"
#include "hid/Identity.h"
#include "sim/SimBus.h"
#include "sim/SimSpelling.h"

namespace zarvo {

// The user's pause between reading the instructions and holding the buttons.
inline constexpr Millis kHandEntryDelayMs = 2000;

class CSimulatedUser {
 public:
  // Plugs the controller into the bus. productCode: what its loader reports
  // (unset: its family's own).
  CSimulatedUser(CSimBus& bus, DeviceKind kind, Millis latencyMs = 1,
                 std::optional<std::uint32_t> productCode = std::nullopt);
  // The same with the spelling's faults; under `busy` another program holds the
  // controller's lock for as long as this user is there.
  CSimulatedUser(CSimBus& bus, const SimSpelling& spelling, Millis latencyMs = 1,
                 std::optional<std::uint32_t> productCode = std::nullopt);

  // The dialog asks the user to enter the loader by hand (a front end calls
  // this from its listener): kHandEntryDelayMs later the controller replugs
  // into it.
  void AskedToEnterLoader();
  CSimController& Controller() { return m_Bus.Controller(m_Index); }
  // The bus's index of the controller.
  std::size_t Index() const { return m_Index; }

 private:
  CSimBus& m_Bus;
  std::size_t m_Index;
  std::unique_ptr<IControllerLock> m_OtherProgram;
};

}  // namespace zarvo
