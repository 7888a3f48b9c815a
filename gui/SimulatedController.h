#pragma once
// --simulate KIND: one simulated controller of that identity on the simulated
// bus, with 1 ms per report, and the simulated user who follows the
// instructions that the window shows.
#include <string>

#include "hid/Identity.h"
#include "sim/SimulatedUser.h"

namespace zarvo {

class CUpdateWindow;

class CSimulatedController {
 public:
  // Plugs the controller into the bus.
  CSimulatedController(SimBus& bus, DeviceKind kind) : m_User(bus, kind) {}

  // Lets the simulated user read the window's message boxes.
  void FollowInstructions(CUpdateWindow& window);
  // A message box is showing this text. When it is the instruction to enter
  // the loader by hand, the simulated user does so kHandEntryDelayMs later.
  void OnMessageShown(const std::string& text);

 private:
  CSimulatedUser m_User;
};

}  // namespace zarvo
