#pragma once
// The backend a command runs against: the simulated bus with one simulated
// controller (--simulate), a backend a test hands in, or the real hardware.
#include <memory>
#include <optional>

#include "cli/CliContext.h"
#include "cli/Output.h"
#include "hid/Identity.h"
#include "sim/SimBus.h"

namespace zarvo::cli {

// One simulated controller on a simulated bus.
class SimSession {
 public:
  SimSession(IClock& clock, DeviceKind kind, unsigned latencyMs);
  IHidBackend& Backend();
  // The simulated user enters the loader by hand a little after being asked.
  void UserAskedToEnterLoader();

  SimBus& Bus() { return m_Bus; }
  SimController& Controller() { return m_Bus.Controller(m_Index); }

 private:
  SimBus m_Bus;
  std::size_t m_Index;
};

struct Session {
  ~Session() {
    if (sim && inspectSimulation) inspectSimulation(*sim);
  }
  std::function<void(SimSession&)> inspectSimulation;
  std::unique_ptr<RealClock> realClock;
  IClock* clock = nullptr;
  std::unique_ptr<SimSession> sim;
  std::unique_ptr<IHidBackend> hardware;
  IHidBackend* backend = nullptr;
};

// Null (with exitCode set and the reason printed) when no backend can be had.
std::unique_ptr<Session> OpenSession(const CommonOptions& common, CliEnvironment& env, COutput& output, int& exitCode);

}  // namespace zarvo::cli
