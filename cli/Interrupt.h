#pragma once
// Ctrl-C, SIGTERM and SIGHUP ask a run to stop at its next safe point
// (between two exchanges) instead of killing the process in the middle of
// one; a second one ends the process at once. A closed pipe on standard
// output is seen as a failed write, not as a signal that kills the process.
#include <atomic>

namespace zarvo::cli {

// The signal that asked for the stop, 0 while none did.
std::atomic<int>& InterruptSignal();

// Installs the handlers for the whole process (the program's main only).
void InstallInterruptHandlers();

// The exit code of a run stopped by this signal: 128 + its number.
inline int ExitCodeOfSignal(int signal) { return 128 + signal; }

}  // namespace zarvo::cli
