#pragma once
// What the command line runs against: its output streams, the clock, the
// backend it speaks through, and the options common to every subcommand.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "hid/HidBackend.h"

namespace zarvo {
class CTraceWriter;
class IDoctorFacts;
}

namespace zarvo::cli {

// Exit codes, as scripts see them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 64;
inline constexpr int kExitImageRefused = 65;
inline constexpr int kExitCannotRead = 66;
inline constexpr int kExitNoController = 69;
inline constexpr int kExitCannotCreate = 73;
inline constexpr int kExitControllerFailed = 74;
inline constexpr int kExitNotReturned = 75;
// A replay found the tool doing other than the trace holds.
inline constexpr int kExitReplayDiffers = 70;

struct CommonOptions {
  // KindA ... KindU with their faults ("KindC:refuse-chunk=5"), one simulated
  // controller each; empty for real hardware.
  std::vector<std::string> simulate;
  unsigned simLatencyMs = 1;
  // What the simulated controllers' loaders report as their product code; unset: their own.
  std::optional<std::uint32_t> simProductCode;
  // The interfaces chosen with --device, in the order given.
  std::vector<std::string> devicePaths;
  bool json = false;
  bool verbose = false;
};

class CSimSession;

struct CliEnvironment {
  std::ostream& out;
  std::ostream& err;
  bool outIsTerminal = false;
  // The terminal's width, where standard output is one.
  std::size_t terminalColumns = 80;
  // Tests hand in a virtual clock; the program uses the real one.
  IClock* clock = nullptr;
  // Tests may add faults to the simulated controller before the run.
  std::function<void(CSimSession&)> configureSimulation;
  // ... and look at it after the run, before it goes.
  std::function<void(CSimSession&)> inspectSimulation;
  // Tests may run against a backend of their own instead of --simulate.
  IHidBackend* backend = nullptr;
  // The signal that asks a run to stop (0: none yet); null when nothing can.
  const std::atomic<int>* interrupt = nullptr;
  // Where every report of the run goes when it is recorded (--record).
  CTraceWriter* trace = nullptr;
  // Tests feed `report` the doctor's facts; null: the system's.
  IDoctorFacts* doctorFacts = nullptr;
  // Where runs keep their journals (the user's state folder); empty: none
  // (a replay, a test that does not look at them).
  std::string journalFolder;
};

}  // namespace zarvo::cli
