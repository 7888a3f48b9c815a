#include "sim/SimulatedUser.h"

namespace zarvo {
namespace {

SimControllerConfig ConfigFor(DeviceKind kind, Millis latencyMs, std::optional<std::uint32_t> productCode) {
  SimControllerConfig config = SimControllerConfig::ForKind(kind);
  config.timing.latencyMs = latencyMs;
  if (productCode) config.productCode = productCode;
  return config;
}

}  // namespace

CSimulatedUser::CSimulatedUser(CSimBus& bus, DeviceKind kind, Millis latencyMs,
                               std::optional<std::uint32_t> productCode)
    : m_Bus(bus), m_Index(bus.AddController(ConfigFor(kind, latencyMs, productCode))) {}

void CSimulatedUser::AskedToEnterLoader() { m_Bus.ScheduleHandEntry(m_Index, kHandEntryDelayMs); }

}  // namespace zarvo
