#pragma once
// The note a run keeps while it changes the controller: from the switch
// request (or the first erase) on, what it writes and where, so that a
// program that starts after the run was cut short (unplugged, stopped, the
// machine off) can finish it with the same image. What keeps the notes is
// behind IRunJournalStore: the programs keep them in the user's state folder
// (update/RunJournalFolder.h), the page and the tests of the dialog keep none.
#include <cstdint>
#include <optional>
#include <string>

#include "update/RunState.h"
#include "update/UpdateListener.h"

namespace zarvo {

struct RunJournal {
  std::string imagePath;      // as the run opened it, UTF-8
  std::uint32_t imageCrc32 = 0;  // of the whole file, as "Open" showed it
  std::string port;           // the USB port the controller sits on: the journal's key
  std::string identity;       // as the run found the controller at its start ("KindE")
  std::string lastSeenAs;     // as it was last seen ("KindG" once in its loader)
  RunState phase = RunState::Idle;  // the last phase the run entered before it ended
  // Set once the run has ended and left the journal: what the controller holds.
  std::optional<ControllerHolds> holds;
};

// An end leaves the journal exactly when the controller may hold a
// half-written or erased image, or waits in its loader: a written image
// (confirmed or not, or stopped after the finish command) and an untouched
// controller need nothing finished.
inline bool EndLeavesJournal(const RunResult& result, bool finished) {
  return !finished && !result.Written() && result.holds != ControllerHolds::Unchanged;
}

class IRunJournalStore {
 public:
  virtual ~IRunJournalStore() = default;
  // Writes the journal of its port whole, in place of the one before; false
  // with the reason when it cannot.
  virtual bool Keep(const RunJournal& journal, std::string* reason) = 0;
  // There is nothing left to finish at this port.
  virtual void Drop(const std::string& port) = 0;
};

}  // namespace zarvo
