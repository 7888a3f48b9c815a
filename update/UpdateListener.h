#pragma once
// A narrow report of how a run goes, for front ends that tell more than the
// window does (the command line) and for tests. The window ignores it: its
// user sees only the progress bar, the buttons and the success message.
#include <string>

namespace zarvo {

enum class RunEnd {
  Success,
  ImageRefused,      // nothing erased, nothing written
  NoImage,           // "Update" or a worker found no image open
  ControllerFailed,  // the controller failed during the update
  NotReturned,       // it did not come back after a switch
  Stopped,           // the window closed under the run
};

struct RunResult {
  RunEnd end = RunEnd::Success;
  std::string reason;  // what failed and where, empty on success
  bool Ok() const { return end == RunEnd::Success; }
};

class IUpdateListener {
 public:
  virtual ~IUpdateListener() = default;
  // A stage of the run in plain words ("erasing", "writing", ...).
  virtual void OnState(const std::string& /*text*/) {}
  virtual void OnRunEnded(const RunResult& /*result*/) {}
};

}  // namespace zarvo
