#pragma once
// One controller's update, as both `update` and `update --all` run it: the
// dialog on the chosen controller, the simulated user when there is one, the
// stop on a signal or a closed standard output, the loop until the run has
// ended, and its result with the reason a script and a person read.
#include <functional>
#include <optional>
#include <string>

#include "cli/Commands.h"
#include "cli/ControllerReport.h"
#include "update/UpdateListener.h"

namespace zarvo::cli {

struct Session;
class CTerminalWindow;

struct ControllerRunRequest {
  const std::string& imagePath;
  const UpdateOptions& options;
  Session& session;
  // The interface to open; empty: the one known controller attached.
  std::string devicePath;
  // The signal that stops the run (0: none).
  std::function<int()> signal;
  // Told of the controller once it is found, before anything is sent.
  std::function<void(const ControllerReport&)> onController;
};

struct ControllerRunEnd {
  RunResult result;  // its reason English, as JSON and traces carry it
  std::string shown;  // the reason in the user's language
  std::string kind;                       // "KindE"; empty when it was never found
  std::optional<std::string> oldVersion;  // as the version query read it at the start
  int signal = 0;                         // the signal that stopped it
  bool outputFailed = false;              // standard output took nothing more
  // Refused by the image checks before anything was sent that changes it.
  bool refusedBeforeSending = false;
  std::string code;  // the JSON code: RunEndCode, or "interrupted"
  int exitCode = 0;
};

// The run of one controller to its end; `window` shows it and hears its
// events. A stop's reason says what state the controller is left in.
ControllerRunEnd RunControllerUpdate(const ControllerRunRequest& request, CTerminalWindow& window);

}  // namespace zarvo::cli
