#pragma once
// The station's loop: waits on the backend's device monitor (or looks at the
// bus every turn where there is none), hands what is attached to the
// station, starts each run it takes on a thread of its own, and tells the
// station when a run has ended, until the station is finished. Every wait is
// on the injected clock; each run takes part in it from its start to its end,
// and so does the loop, so that on the virtual clock they share one timeline.
#include <functional>

#include "app/Station.h"
#include "base/Clock.h"
#include "hid/HidBackend.h"

namespace zarvo {

struct StationHooks {
  // The update of one controller to its end, on a thread of its own.
  std::function<ControllerOutcome(const CStation::Taken&)> run;
  // Told on the loop's thread: before a run starts, after it has ended (the
  // station knows it), and when a port is free again.
  std::function<void(const CStation::Taken&)> onTaken;
  std::function<void(std::size_t number)> onEnded;
  std::function<void(const std::string& port)> onFreed;
  // Asked every turn: a signal, or output that takes nothing more.
  std::function<bool()> stopAsked;
  // Why a run could not be started (no thread): it ends at once as failed.
  std::function<void(std::size_t number, const std::string& why)> onNotStarted;
  // What an exception that broke a run off said: it ends as failed, and the
  // station goes on. Told before onEnded.
  std::function<void(std::size_t number, const std::string& what)> onThrown;
};

// The longest single wait of the loop, and how often it looks at the bus
// even when no device event came.
inline constexpr Millis kStationStepMs = 100;
inline constexpr Millis kStationLookEveryMs = 2000;

void RunStation(CStation& station, IHidBackend& backend, IClock& clock, const StationHooks& hooks);

}  // namespace zarvo
