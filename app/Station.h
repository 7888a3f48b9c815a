#pragma once
// A station (`watch`): controllers are updated as they are plugged in, on
// any port, any number of them. This decides which controller is taken and
// when, when a port is free again, what the board holds and when the
// station ends. Nothing here runs an update or prints: the loop
// (StationLoop.h) starts the runs, the front end shows them.
#include <cstddef>
#include <deque>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "app/SeveralControllers.h"
#include "base/Clock.h"
#include "hid/HidBackend.h"

namespace zarvo {

// How long the port of a controller whose run failed must stay empty before
// it is free: such a controller may be resetting on its own, and one that
// was away at its run's end may still come back. A time and not a number of
// looks: one re-enumeration brings several device events, each a look,
// within a few milliseconds. Longer than a controller takes to leave the bus
// and come back (half a second for a switch or a restart, a USB reset well
// under that). A controller confirmed or left untouched sits still: a look
// without it means it was unplugged, and its port is free at once, as an
// operator's quick swap often brings the next one up under the same node.
inline constexpr Millis kStationFreeAfterMs = 3000;

class CStation {
 public:
  struct Options {
    // The station ends once this many controllers have been handled.
    std::optional<std::size_t> count;
    // How many finished controllers the board keeps, newest last.
    std::size_t lastFinished = 5;
    Millis freeAfterMs = kStationFreeAfterMs;
  };

  // A controller taken: its number (0, 1, ... in the order taken).
  struct Taken {
    std::size_t number;
    ChosenController controller;
  };

  // One port's line on the board: the controller on it, running or ended
  // and not yet unplugged; none once it is free.
  struct Port {
    std::string name;
    std::optional<std::size_t> number;
  };

  // What a look at the bus came to.
  struct Look {
    std::vector<Taken> taken;
    std::vector<std::string> freed;  // ports whose ended controller was unplugged
  };

  explicit CStation(Options options) : m_Options(options) {}

  // What is attached now (now: on the injected clock): frees the ports of
  // ended controllers that are gone (for freeAfterMs, after a failed run),
  // and takes every known controller on a port that is free.
  Look OnPresent(const std::vector<HidInterfaceInfo>& present, Millis now);
  void OnRunEnded(std::size_t number, ControllerOutcome outcome);
  // Takes no further controller; the runs going on end at their safe points.
  void Stop() { m_Stopping = true; }

  bool Taking() const { return !m_Stopping && !(m_Options.count && m_Taken >= *m_Options.count); }
  // No controller is taken any more and none runs.
  bool Finished() const { return !Taking() && m_Running == 0; }
  std::size_t Handled() const { return m_Handled; }
  // In the order first seen; a port keeps its line.
  const std::vector<Port>& Ports() const { return m_Ports; }
  // The port's line on the board.
  std::size_t LineOf(const std::string& port) const;
  // The numbers of the last finished controllers, oldest first.
  const std::deque<std::size_t>& LastFinished() const { return m_LastFinished; }
  // Of the handled controllers in the order they ended, the first that
  // neither succeeded nor was left untouched: its end is the station's.
  std::optional<std::size_t> FirstFailure() const { return m_FirstFailure; }
  // A port's controller is no longer on the board, nor among the last finished.
  bool Shown(std::size_t number) const;

 private:
  struct PortState {
    bool running = false;
    // Where its controller was seen after its run ended: the same port
    // under another path is the next controller, plugged in between two looks.
    std::string endedPath;
    // Every path its controller was seen at since it was taken.
    std::vector<std::string> paths;
    // Since when its ended controller has been missing from every look.
    std::optional<Millis> absentSince;
    // Its run failed: its port is free only after the hold-off.
    bool holdOff = false;
  };
  // A node that is going away can be listed a moment without its port: one
  // at a path a controller on a port had is that controller in passing, and
  // so may be any node without a port while a run goes on.
  bool InPassing(const ChosenController& chosen) const;

  Options m_Options;
  std::vector<Port> m_Ports;
  std::vector<PortState> m_States;  // beside m_Ports
  std::size_t m_Taken = 0;
  std::size_t m_Running = 0;
  bool m_Stopping = false;
  std::size_t m_Handled = 0;
  std::optional<std::size_t> m_FirstFailure;
  std::deque<std::size_t> m_LastFinished;
};

}  // namespace zarvo
