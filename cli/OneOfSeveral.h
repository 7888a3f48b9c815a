#pragma once
// One controller's run among several (`update --all`, `watch`): what it came
// to, how its line says it, its JSON result, and the run itself on a line of
// the board.
#include <nlohmann/json.hpp>
#include <functional>
#include <string>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "cli/ProgressBoard.h"
#include "hid/HidBackend.h"
#include "update/UpdateListener.h"

namespace zarvo::cli {

struct Session;

// What one controller's run came to.
struct ControllerRun {
  HidInterfaceInfo device;  // as chosen
  std::string name;         // port, or path
  std::string kind;         // "KindE", or empty when it was never found
  std::string oldVersion;
  RunResult result;
  std::string shown;  // the reason in the user's language
  int exitCode = kExitOk;
  std::string code;      // the JSON code of the result
  bool skipped = false;  // the image does not fit it and it was left untouched
};

// "ok", "skipped: …", "failed: …", "written, not confirmed: …".
std::string ResultText(const ControllerRun& run);
// The version column: the version the controller reported after its
// restart ("?" when a written controller did not tell).
std::string VersionText(const ControllerRun& run);
// Its JSON `result` event.
nlohmann::json ResultEvent(const ControllerRun& run);
// A run that could not be started (no thread for it), or that an exception
// broke off: it failed, and what the controller holds is not known.
void NoteNotStarted(ControllerRun& run, const std::string& why);
void NoteThrown(ControllerRun& run, const std::string& what);

// What every controller's run uses.
struct SharedRun {
  const std::string& imagePath;
  const UpdateOptions& options;  // all: the image's misfit leaves a controller untouched
  Session& session;
  COutput& output;
  CProgressBoard* board;
  std::function<int()> signal;
};

// The run of run.device to its end, drawn on `line` of the board when there is one.
void RunOneOfSeveral(SharedRun& shared, ControllerRun& run, std::size_t line);

}  // namespace zarvo::cli
