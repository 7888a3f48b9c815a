#include "sim/SimulatedUser.h"

namespace zarvo {
namespace {

SimControllerConfig ConfigFor(DeviceKind kind, Millis latencyMs) {
  SimControllerConfig config = SimControllerConfig::ForKind(kind);
  config.timing.latencyMs = latencyMs;
  return config;
}

}  // namespace

CSimulatedUser::CSimulatedUser(CSimBus& bus, DeviceKind kind, Millis latencyMs)
    : m_Bus(bus), m_Index(bus.AddController(ConfigFor(kind, latencyMs))) {}

void CSimulatedUser::AskedToEnterLoader() { m_Bus.ScheduleHandEntry(m_Index, kHandEntryDelayMs); }

}  // namespace zarvo
