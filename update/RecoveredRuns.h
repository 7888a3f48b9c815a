#pragma once
// Journals whose run was finished some other way: the controller turns up at
// the journal's port in its application (the user recovered it with another
// tool or image, or it finished by itself) and answers its version query
// there. An application that answers proves the flash runs a whole
// firmware, whatever phase the journal names, so nothing is left to finish
// and the journal goes. An application's identity on the bus alone proves
// nothing (a broken firmware may enumerate and hang), and a controller that
// another program holds is left alone: that program may be the run itself,
// between its switch request and its loader's arrival.
#include <functional>
#include <vector>

#include "update/RunJournalFolder.h"

namespace zarvo {

class IVersionAsker {
 public:
  virtual ~IVersionAsker() = default;
  // Takes the controller's lock, asks `device` for its version and calls
  // `whileHeld` with whether it answered, before the lock goes. False when
  // another program holds the lock: nothing is asked.
  virtual bool AskHolding(const HidInterfaceInfo& device, const std::function<void(bool answered)>& whileHeld) = 0;
};

// Drops the journal of each finding whose controller runs its application
// at the port and answers there; gives back the findings left, in order.
std::vector<JournalFinding> SettleRecoveredRuns(IRunJournalStore& store, std::vector<JournalFinding> findings,
                                                IVersionAsker& asker);

}  // namespace zarvo
