#include "cli/Session.h"

#include "hid/hidapi/HidapiBackend.h"
#include "sim/SimBus.h"

namespace zarvo::cli {

// The simulated user reads the instructions and enters the loader two seconds later.
constexpr Millis kSimulatedHandEntryDelay = 2000;

namespace {

SimControllerConfig ConfigFor(DeviceKind kind, unsigned latencyMs) {
  SimControllerConfig config = SimControllerConfig::ForKind(kind);
  config.timing.latencyMs = latencyMs;
  return config;
}

}  // namespace

SimSession::SimSession(IClock& clock, DeviceKind kind, unsigned latencyMs)
    : m_Bus(clock), m_Index(m_Bus.AddController(ConfigFor(kind, latencyMs))) {}
IHidBackend& SimSession::Backend() { return m_Bus; }
void SimSession::UserAskedToEnterLoader() { m_Bus.ScheduleHandEntry(m_Index, kSimulatedHandEntryDelay); }

std::unique_ptr<Session> OpenSession(const CommonOptions& common, CliEnvironment& env, COutput&, int& exitCode) {
  exitCode = kExitOk;
  auto session = std::make_unique<Session>();
  if (env.clock) {
    session->clock = env.clock;
  } else {
    session->realClock = std::make_unique<RealClock>();
    session->clock = session->realClock.get();
  }
  if (env.backend) {
    session->backend = env.backend;
  } else if (!common.simulate.empty()) {
    const auto kind = ParseDeviceKind(common.simulate);  // checked by the parser
    session->sim = std::make_unique<SimSession>(*session->clock, kind.value_or(DeviceKind::C), common.simLatencyMs);
    if (env.configureSimulation) env.configureSimulation(*session->sim);
    session->inspectSimulation = env.inspectSimulation;
    session->backend = &session->sim->Backend();
  } else {
    session->hardware = std::make_unique<CHidapiBackend>(*session->clock);
    session->backend = session->hardware.get();
  }
  return session;
}

}  // namespace zarvo::cli
