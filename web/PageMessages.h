#pragma once
// The page's boundary: every crossing between the page's scripts (app.js,
// WebHid.js, a test's stand-in of navigator.hid) and the module, in one style.
//
// - A crossing is a call by name: the module's exports (zarvo_*), and the
//   script objects Module.zarvoUi (the page) and Module.zarvoHid (WebHID).
// - Its arguments and its result are numbers (a count, a handle, a yes/no as
//   1/0), one text, or report bytes in the module's memory.
// - A record, a list or a choice crosses as one JSON text, with fields by
//   name; a choice (an event, an outcome) is its name, never a number, and a
//   control is found by its name in the dialog's template, never by its text.
// - A JSON text the module returns is the caller's to free (Module.zarvoTake
//   in PageMessages.js reads and frees it); one the scripts return to the
//   module is the module's (TakeFromPage). One the module passes as an
//   argument stays the module's (Module.zarvoRead).
//
// The messages:
//   zarvo_describe()          -> {identities: [{name, vendorId, productId, mode, sample}],
//                                 labels: {controlName: text}, tryWith: name}
//                                mode: "application" | "loader" | "UFW loader";
//                                sample: the bundled image that fits the identity;
//                                tryWith: the identity that "Try without a controller" simulates
//   zarvo_start(simulate, virtualTime, language)
//                             -> {started, simulated: name}: simulated names the
//                                identity of a ?simulate= spelling; started is false
//                                on a wrong spelling
//   zarvoUi.runRetry(JSON)    {chunk, address, attempt, attempts}
//   zarvoUi.runEnded(JSON)    {code, reason, confirmed, version, holds, chain: [step]}
//   zarvoHid.enumerate()      -> [{id, vendorId, productId}], the granted devices present
//   zarvoHid.open(id)         -> {handle} | {reason}
//   zarvoHid.takeEvents(m)    -> ["arrival" | "removal"], in the order they came
//   zarvoHid.takeLock()       -> "taken" | "held" (by another tab) | "none" (no lock service)
//   zarvo_bridge_devices()    -> [{path, vendorId, productId}], the stand-in's far side
//                                (a module of its own that only the tests load)
// zarvo_run_changes_controller() -> 1 while leaving would leave the controller
// other than it was (the page asks before it goes). The other calls carry numbers and texts (PageMain.cpp, PageWindow.cpp,
// WebHidBackend.cpp, PageBridge.cpp say which).
#include <nlohmann/json.hpp>
#include <string>

namespace zarvo {

// The message as a JSON text in memory that the script frees (Module.zarvoTake).
char* GiveToPage(const nlohmann::json& message);
// The message that the script gave (Module.zarvoGive), freed here; a null
// value when there was none or it was no JSON.
nlohmann::json TakeFromPage(char* text);
// For a message passed as an argument: the module keeps the text.
std::string MessageText(const nlohmann::json& message);

}  // namespace zarvo
