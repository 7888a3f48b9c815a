#pragma once
// How the end of a run reads to a script and to a person: its exit code, and
// the state a stop left the controller in.
#include <optional>
#include <string>

#include "cli/CliContext.h"
#include "update/UpdateListener.h"

namespace zarvo::cli {

int ExitCodeOf(RunEnd end);
// What a stop at this phase leaves the controller in, and what to do;
// switched: the run had asked the controller into its loader before.
std::string StateAfterStop(std::optional<RunState> phase, bool switched);

}  // namespace zarvo::cli
