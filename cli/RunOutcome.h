#pragma once
// How the end of a run reads to a script and to a person: its exit code, the
// fields of its JSON result, and the state a stop left the controller in.
#include <nlohmann/json.hpp>
#include <string>

#include "cli/CliContext.h"
#include "cli/Said.h"
#include "update/UpdateListener.h"

namespace zarvo::cli {

// A written image that is not confirmed: 75 when the controller did not come
// back (as after a switch), 74 when it came back other than the image makes
// it (another version, its loader, no version): a fault of the controller's.
int ExitCodeOf(const RunResult& result);

// Why a written image is not confirmed, for a person: "it did not come back
// within 15 s", "it reports v1.00".
std::string UnconfirmedText(const RunResult& result);

// The reason with what to do next when the run left the controller in its
// loader; refusedBeforeSending: the image checks refused it before anything
// was sent that changes it (it was found in its loader). shown: the reason
// as a person reads it.
Said ReasonForUser(const RunResult& result, const std::string& shown, bool refusedBeforeSending);

// The reason of a run that ended in the core, for a person.
std::string CoreReasonShown(const RunResult& result);

// The fields that every JSON `result` carries of the controller: whether its
// version confirms the image, the version it reported after its restart
// (null when none was read) and, on a failure, what it holds now.
void AddControllerFields(nlohmann::json& event, const RunResult& result);

// What a stopped run left the controller in, and what to do; switched: the
// run asked it into its loader; askedByHand: the run waited for the user to
// put it there (no request was sent); written: the image was written and
// made final. A message for Tr.
std::string_view StateAfterStop(ControllerHolds holds, bool switched, bool askedByHand, bool written);

}  // namespace zarvo::cli
