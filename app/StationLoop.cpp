/*
 * Runs a station from first look to last. A single loop owns the station's state: it collects
 * ended runs, looks at the bus, starts a thread for each controller taken, then waits for events
 * or a short step. Only hooks.run is called on a controller's thread, possibly several at once;
 * the other hooks are called on the loop's.
 */
#include "app/StationLoop.h"

#include <algorithm>
#include <atomic>
#include <list>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/RunLoop.h"

namespace zarvo {
namespace {

// Shared by the loop and one run's thread. The thread writes outcome and thrown before it sets
// done, and the loop reads them only after seeing done. Threads keep a reference to their entry,
// so it must not move, which a std::list guarantees.
struct Going {
  CStation::Taken taken;
  std::atomic<bool> done{false};
  ControllerOutcome outcome;
  std::optional<std::string> thrown;
  std::thread thread;  // the page's C++ library has no std::jthread
};

bool WaitForEvents(IDeviceMonitor& monitor, IClock& clock) {
  return WaitOnMonitor(monitor, clock, kStationStepMs, [](const std::vector<DeviceEvent>&) { return true; });
}

}  // namespace

void RunStation(CStation& station, IHidBackend& backend, IClock& clock, const StationHooks& hooks) {
  const auto monitor = backend.CreateMonitor();
  clock.AddParticipants(1);
  CClockParticipation loop(clock);
  std::list<Going> going;
  bool look = true;
  Millis lastLook = clock.Now();
  for (;;) {
    if (station.Taking() && hooks.stopAsked && hooks.stopAsked()) station.Stop();
    for (auto it = going.begin(); it != going.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      if (it->thread.joinable()) it->thread.join();  // not when it could not be started
      if (it->thrown) {
        // A default outcome is neither ok nor skipped, which the station counts as a failure.
        it->outcome = {};  // failed
        if (hooks.onThrown) hooks.onThrown(it->taken.number, *it->thrown);
      }
      station.OnRunEnded(it->taken.number, it->outcome);
      if (hooks.onEnded) hooks.onEnded(it->taken.number);
      it = going.erase(it);
      look = true;  // its controller may have gone meanwhile
    }
    // The look by time is needed even when no event comes: the port of a failed run is freed only
    // once its absence has lasted long enough.
    if (look || clock.Now() - lastLook >= kStationLookEveryMs) {
      lastLook = clock.Now();
      const CStation::Look seen = station.OnPresent(backend.Enumerate(), clock.Now());
      for (const std::string& port : seen.freed)
        if (hooks.onFreed) hooks.onFreed(port);
      for (const CStation::Taken& taken : seen.taken) {
        if (hooks.onTaken) hooks.onTaken(taken);
        Going& run = going.emplace_back();
        run.taken = taken;
        clock.AddParticipants(1);
        try {
          run.thread = std::thread([&clock, &hooks, &run] {
            CClockParticipation participation(clock);
            run.thrown = WhatEscapes([&] { run.outcome = hooks.run(run.taken); });
            run.done = true;
          });
        } catch (const std::system_error& e) {
          clock.RemoveParticipant();
          if (hooks.onNotStarted) hooks.onNotStarted(taken.number, e.what());
          // Marked done with its default outcome, so the next round reports it to the station as a
          // failed run and the count of running ones comes down again.
          run.done = true;
        }
      }
    }
    look = false;
    // The station's running count falls only where a run is joined and erased above, so no thread
    // is left when this returns.
    if (station.Finished()) return;
    if (monitor) {
      look = WaitForEvents(*monitor, clock);
    } else {
      clock.SleepFor(kStationStepMs);
      look = true;
    }
  }
}

}  // namespace zarvo
