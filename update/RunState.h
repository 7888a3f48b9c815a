#pragma once
// The states of one run and the transitions between them. Every face shows
// the state it is told; none derives it from flags. The table is the whole
// truth: a transition that is not in it is a fault of the code that asks for
// it, and the state diagram in docs/ is drawn from it.
#include <array>
#include <cstddef>
#include <string_view>

namespace zarvo {

enum class RunState {
  Idle,        // no run yet
  Checking,    // the image against the controller (again in the loader, after a switch)
  Switching,   // asking the controller into its loader
  Waiting,     // for it to come back in its loader (a deadline, time left)
  Erasing,
  Writing,     // bytes done of bytes total
  Verifying,   // the UFW head check; the CRC-32 of the bytes sent
  Finishing,   // the version word and the finish command
  Restarting,  // waiting (bounded) for the controller to come back with its new firmware
  Confirming,  // asking its version, as at the start
  // The ends.
  Confirmed,     // it reports the image's version
  NotConfirmed,  // written, but it did not come back in time or reports another version
  Refused,       // the image does not suit the controller: nothing was erased
  Failed,        // what it holds now is in the run's result
  Stopped,       // asked to stop: what it holds now is in the run's result
};

inline constexpr std::size_t kRunStateCount = static_cast<std::size_t>(RunState::Stopped) + 1;

constexpr bool IsEnd(RunState state) { return state >= RunState::Confirmed; }

// The stable machine name ("checking", "writing", "not-confirmed", ...).
std::string_view RunStateCode(RunState state);

struct RunTransition {
  RunState from;
  RunState to;
  const char* why;  // what makes it happen, in a few words (the diagram's edge label)
};

// Every state that is not an end may fail or be stopped: those edges are not
// listed one by one but follow from this rule.
inline constexpr std::array kRunTransitions{
    RunTransition{RunState::Idle, RunState::Checking, "Update"},
    RunTransition{RunState::Checking, RunState::Switching, "application mode"},
    RunTransition{RunState::Checking, RunState::Waiting, "entered by hand"},
    RunTransition{RunState::Checking, RunState::Erasing, "image fits"},
    RunTransition{RunState::Checking, RunState::Refused, "image does not fit"},
    RunTransition{RunState::Switching, RunState::Waiting, "request sent"},
    RunTransition{RunState::Waiting, RunState::Checking, "loader arrived"},
    RunTransition{RunState::Erasing, RunState::Writing, "erased"},
    RunTransition{RunState::Writing, RunState::Verifying, "every chunk confirmed"},
    RunTransition{RunState::Verifying, RunState::Finishing, "sums agree"},
    RunTransition{RunState::Finishing, RunState::Restarting, "finish sent"},
    RunTransition{RunState::Restarting, RunState::Confirming, "controller back"},
    RunTransition{RunState::Restarting, RunState::NotConfirmed, "not back in time"},
    RunTransition{RunState::Confirming, RunState::Confirmed, "reports the image's version"},
    RunTransition{RunState::Confirming, RunState::NotConfirmed, "reports another version"},
};

constexpr bool TransitionAllowed(RunState from, RunState to) {
  if (IsEnd(from)) return false;
  // A run that is under way can always fail or be stopped; one that has not
  // started only by ending at once ("Update" with no controller).
  if (to == RunState::Failed || to == RunState::Stopped) return true;
  for (const RunTransition& transition : kRunTransitions)
    if (transition.from == from && transition.to == to) return true;
  return false;
}

}  // namespace zarvo
