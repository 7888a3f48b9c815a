#pragma once
// --simulate KIND: one simulated controller of that identity on the simulated
// bus, with 1 ms per report, and the simulated user who follows the
// instructions that the window shows.
#include <string>

#include "hid/Clock.h"
#include "hid/Identity.h"
#include "sim/SimBus.h"

namespace zarvo {

class CUpdateWindow;

// The user's pause between reading the instructions and holding the buttons.
inline constexpr Millis kHandEntryDelayMs = 2000;

class CSimulatedController {
 public:
  // Plugs the controller into the bus.
  CSimulatedController(SimBus& bus, DeviceKind kind);

  // Lets the simulated user read the window's message boxes.
  void FollowInstructions(CUpdateWindow& window);
  // A message box is showing this text. When it is the instruction to enter
  // the loader by hand, the simulated user does so kHandEntryDelayMs later.
  void OnMessageShown(const std::string& text);

 private:
  SimBus& m_Bus;
  std::size_t m_Index;
};

}  // namespace zarvo
