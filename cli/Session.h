#pragma once
// The backend a command runs against: the simulated bus with one simulated
// controller (--simulate), a backend a test hands in, or the real hardware.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/CliContext.h"
#include "hid/Identity.h"
#include "trace/Trace.h"
#include "sim/SimSpelling.h"
#include "sim/SimulatedUser.h"
#include "update/RunJournalFolder.h"
#include "update/UpdateListener.h"

namespace zarvo::cli {

// Simulated controllers on a simulated bus, each on a port of its own in the
// order given, with their faults, and their user.
class CSimSession {
 public:
  CSimSession(IClock& clock, const std::vector<SimSpelling>& spellings, unsigned latencyMs,
              std::optional<std::uint32_t> productCode = std::nullopt)
      : m_Bus(clock) {
    for (const SimSpelling& spelling : spellings)
      m_Users.push_back(std::make_unique<CSimulatedUser>(m_Bus, spelling, latencyMs, productCode));
  }
  IHidBackend& Backend() { return m_Bus; }
  CSimBus& Bus() { return m_Bus; }
  std::size_t Count() const { return m_Users.size(); }
  CSimController& Controller(std::size_t index = 0) { return m_Users.at(index)->Controller(); }
  CSimulatedUser& User(std::size_t index = 0) { return *m_Users.at(index); }
  // The user of the controller on this port, or null.
  CSimulatedUser* UserOnPort(const std::string& port) {
    for (auto& user : m_Users)
      if (CSimBus::PortOf(user->Index()) == port) return user.get();
    return nullptr;
  }

 private:
  CSimBus m_Bus;
  std::vector<std::unique_ptr<CSimulatedUser>> m_Users;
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
  // The journals of the runs, when the command keeps them.
  std::unique_ptr<CRunJournalFolder> journals;
};

std::unique_ptr<Session> OpenSession(const CommonOptions& common, CliEnvironment& env);

}  // namespace zarvo::cli
