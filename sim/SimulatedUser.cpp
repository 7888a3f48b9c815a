/*
 * Puts one simulated controller on a bus and plays the person in front of it. Construction turns
 * the spelling into a config and plugs the controller in now or later, then books its removal and
 * takes the other program's lock if asked. A request to enter the loader becomes a delayed hand
 * entry for the same index.
 */
#include "sim/SimulatedUser.h"

namespace zarvo {
namespace {

SimControllerConfig ConfigFor(const SimSpelling& spelling, Millis latencyMs, std::optional<std::uint32_t> productCode) {
  SimControllerConfig config = SimConfigFor(spelling);
  config.timing.latencyMs = latencyMs;
  if (productCode) config.productCode = productCode;
  return config;
}

}  // namespace

CSimulatedUser::CSimulatedUser(CSimBus& bus, DeviceKind kind, Millis latencyMs,
                               std::optional<std::uint32_t> productCode)
    : CSimulatedUser(bus, SimSpelling{.kind = kind}, latencyMs, productCode) {}

CSimulatedUser::CSimulatedUser(CSimBus& bus, const SimSpelling& spelling, Millis latencyMs,
                               std::optional<std::uint32_t> productCode)
    : m_Bus(bus),
      m_Index(spelling.arriveAtMs ? bus.AddControllerAfter(ConfigFor(spelling, latencyMs, productCode), *spelling.arriveAtMs)
                                  : bus.AddController(ConfigFor(spelling, latencyMs, productCode))) {
  if (spelling.pullOutAtMs) bus.ScheduleUnplug(m_Index, *spelling.pullOutAtMs);
  // Kept in a member, the lock lasts as long as this object.
  if (spelling.busy) m_OtherProgram = bus.TryLock({.path = bus.PathOf(m_Index), .port = CSimBus::PortOf(m_Index)});
}

void CSimulatedUser::AskedToEnterLoader() { m_Bus.ScheduleHandEntry(m_Index, kHandEntryDelayMs); }

}  // namespace zarvo
