#pragma once
// The subcommands. Each returns the process's exit code.
#include <cstdint>
#include <optional>
#include <string>

#include "cli/CliContext.h"
#include "cli/Output.h"
#include "image/ImagePack.h"

namespace zarvo::cli {

using PackOptions = PackRequest;

struct UpdateOptions {
  // The loader of this controller is known to report another product code
  // than the one its kind usually does: let the image for it go on.
  bool force = false;
  // Every attached controller that the image fits, side by side.
  bool all = false;
  // The image must still have this CRC-32 when the run opens it: the one a
  // cut-short run wrote, or the one a station showed at its start.
  std::optional<std::uint32_t> expectedCrc32;
};

struct WatchOptions {
  bool force = false;  // as update's
  // End after this many controllers; unset: until stopped.
  std::optional<std::size_t> count;
  // Append a CSV line per controller handled to this file.
  std::string summaryPath;
  // How many finished controllers the board shows.
  std::size_t lastFinished = 5;
};

struct DoctorOptions {
  // Print the udev rule that grants every identity, instead of the checks.
  bool udevRule = false;
};

struct ReportOptions {
  // The file to write; empty: standard output.
  std::string outputPath;
};

int RunInspect(const std::string& imagePath, COutput& output);
int RunPack(const PackOptions& options, COutput& output);
int RunList(const CommonOptions& common, CliEnvironment& env, COutput& output);
int RunUpdate(const std::string& imagePath, const UpdateOptions& options, const CommonOptions& common,
              CliEnvironment& env, COutput& output);

// Finishes the update that a journal says was cut short on a controller that
// waits in its loader.
int RunResume(const UpdateOptions& options, const CommonOptions& common, CliEnvironment& env, COutput& output);
// A station: every controller the image fits, updated as it is plugged in,
// until stopped or --count controllers have been handled.
int RunWatch(const std::string& imagePath, const WatchOptions& options, const CommonOptions& common,
             CliEnvironment& env, COutput& output);

// What stands between this system and an update, one finding a line.
int RunDoctor(const DoctorOptions& options, const CommonOptions& common, CliEnvironment& env, COutput& output);

// One file for a bug report: the version and system, the doctor's findings,
// the controllers, the journal and the last run's trace.
int RunReport(const ReportOptions& options, const CommonOptions& common, CliEnvironment& env);

// Plays a recorded trace back against the tool: its own command, with
// imagePath in place of the recorded image when one is given.
int RunReplay(const std::string& tracePath, const std::string& imagePath, CliEnvironment& env);

// Parses the arguments and runs the subcommand.
int RunCommandLine(int argc, const char* const* argv, CliEnvironment& env);

}  // namespace zarvo::cli
