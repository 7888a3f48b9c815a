#pragma once
// The backend a command runs against: the simulated bus with one simulated
// controller (--simulate), a backend a test hands in, or the real hardware.
#include <memory>

#include "cli/CliContext.h"
#include "hid/Identity.h"
#include "trace/Trace.h"
#include "sim/SimulatedUser.h"
#include "update/UpdateListener.h"

namespace zarvo::cli {

// One simulated controller on a simulated bus, and its user.
class CSimSession {
 public:
  CSimSession(IClock& clock, DeviceKind kind, unsigned latencyMs,
              std::optional<std::uint32_t> productCode = std::nullopt)
      : m_Bus(clock), m_User(m_Bus, kind, latencyMs, productCode) {}
  IHidBackend& Backend() { return m_Bus; }
  CSimBus& Bus() { return m_Bus; }
  CSimController& Controller() { return m_User.Controller(); }
  CSimulatedUser& User() { return m_User; }

 private:
  CSimBus m_Bus;
  CSimulatedUser m_User;
};

struct Session {
  ~Session() {
    recording.reset();
    if (trace) trace->StopClock();
    if (sim && inspectSimulation) inspectSimulation(*sim);
  }
  CTraceWriter* trace = nullptr;
  std::function<void(CSimSession&)> inspectSimulation;
  std::unique_ptr<CRealClock> realClock;
  IClock* clock = nullptr;
  std::unique_ptr<CSimSession> sim;
  std::unique_ptr<IHidBackend> hardware;
  // Goes before the backend it wraps.
  std::unique_ptr<IHidBackend> recording;
  IHidBackend* backend = nullptr;
};

std::unique_ptr<Session> OpenSession(const CommonOptions& common, CliEnvironment& env);

}  // namespace zarvo::cli
