#pragma once
// The user's state folder of the command line: where the last run's trace is
// kept (ZARVO_KEEP_TRACE) and where the journal of cut-short runs lives, for
// `report` to gather.
#include <filesystem>
#include <string_view>

namespace zarvo::cli {

// The user's state folder (UserStateFolder) as a path; empty when the
// environment names none.
std::filesystem::path StateFolder();

// The trace of the last list, inspect or update, kept in the state folder.
inline constexpr std::string_view kLastRunTraceName = "last-run.jsonl";

// ZARVO_KEEP_TRACE is set to anything but "" or "0".
bool KeepLastRunTrace();

}  // namespace zarvo::cli
