#pragma once
// Whether the module is suspended now, waiting for the browser (a pause, a
// wait for a report, a report being sent). Only one call into the module can
// be suspended at a time: what the page calls meanwhile must not wait.
namespace zarvo {

inline bool& ModuleSuspended() {
  static bool suspended = false;
  return suspended;
}

// Marks a suspension for its scope.
class CSuspension {
 public:
  CSuspension() { ModuleSuspended() = true; }
  ~CSuspension() { ModuleSuspended() = false; }
  CSuspension(const CSuspension&) = delete;
  CSuspension& operator=(const CSuspension&) = delete;
};

}  // namespace zarvo
