/*
 * Replays a recorded run: takes the command line out of the trace, runs it again through
 * RunCommandLine on a backend and a virtual clock made for the replay, and tells whether it went
 * the same way. What rules a replay out is checked first: a trace that is unreadable or not whole,
 * a command that cannot be replayed, an image that is not there. A difference in the events or in
 * the exit code ends in kExitReplayDiffers.
 */
#include <filesystem>
#include <fstream>

#include "cli/Commands.h"
#include "cli/TextEscape.h"
#include "ui/Catalogue.h"
#include "trace/Replay.h"

namespace zarvo::cli {
namespace {

// The options that take a value, wherever they stand.
bool TakesValue(const std::string& arg) {
  // An option missing here would have its value taken for the command or the image. The form with
  // "=" is one argument and needs no entry.
  return arg == "--simulate" || arg == "--sim-latency" || arg == "--sim-product-code" || arg == "--device" ||
         arg == "--record";
}

struct ReplayCommand {
  std::vector<std::string> args;     // without the program's name and --record
  std::string command;               // list, inspect or update
  std::optional<std::size_t> image;  // where the image path stands in args
};

// Example: zarvo-update --record t --device p1 update a.ufw gives the args --device, p1, update,
// a.ufw, the command "update" and image 3, the index of a.ufw in args and not in the recorded
// line.
std::optional<ReplayCommand> CommandOf(const std::vector<std::string>& commandLine) {
  ReplayCommand result;
  for (std::size_t i = 1; i < commandLine.size(); ++i) {
    const std::string& arg = commandLine[i];
    if (arg == "--record") {
      ++i;
      continue;
    }
    if (arg.rfind("--record=", 0) == 0) continue;
    result.args.push_back(arg);
    if (TakesValue(arg)) {
      if (i + 1 < commandLine.size()) result.args.push_back(commandLine[++i]);
      continue;
    }
    // A trace comes from someone else: its replay writes no file, so it never
    // runs a command that does.
    if (arg == "pack" || arg == "replay") return std::nullopt;
    if (!arg.empty() && arg[0] == '-') continue;
    if (result.command.empty()) {
      result.command = arg;
    } else if (!result.image) {
      result.image = result.args.size() - 1;
    }
  }
  // A line of options alone leaves the command empty and ends here too.
  if (result.command != "list" && result.command != "inspect" && result.command != "update") return std::nullopt;
  return result;
}

// Several controllers updated side by side: their runs interleave by the
// threads' timing, which a replay cannot reproduce report by report.
bool UpdatesSeveral(const ReplayCommand& command) {
  if (command.command != "update") return false;
  int devices = 0;
  for (const std::string& arg : command.args) {
    if (arg == "--all") return true;
    // Counts options, not different paths: --device a --device=b makes 2. A single --all is enough
    // above, however many controllers it met.
    if (arg == "--device" || arg.rfind("--device=", 0) == 0) ++devices;
  }
  return devices > 1;
}

}  // namespace

int RunReplay(const std::string& tracePath, const std::string& imagePath, CliEnvironment& env) {
  // Read through twice, a line at a time: once to know it is whole and what
  // it records, once as the replay comes to each event.
  std::ifstream file(tracePath, std::ios::binary);
  const auto cannotRead = [&] {
    env.err << "zarvo-update: " << Tr("cannot read the trace {path}", {{"path", Escaped(tracePath)}}) << '\n';
    return kExitCannotRead;
  };
  std::error_code ignored;
  // On Linux a folder opens as a stream without an error and fails only when read, so it is asked
  // about separately.
  if (!file || std::filesystem::is_directory(tracePath, ignored)) return cannotRead();
  std::string error;
  const auto trace = OutlineTrace(file, &error);
  // Asked before the outline is judged: a read that failed midway would otherwise be told as a
  // trace that is not whole.
  if (file.bad()) return cannotRead();
  if (!trace) {
    env.err << "zarvo-update: "
            << Tr("{path} is not a whole trace: {error}", {{"path", Escaped(tracePath)}, {"error", Escaped(error)}})
            << '\n';
    return kExitCannotRead;
  }
  auto command = CommandOf(trace->commandLine);
  if (!command) {
    env.err << "zarvo-update: "
            << Tr("{path} records no list, inspect or update to replay", {{"path", Escaped(tracePath)}}) << '\n';
    return kExitCannotRead;
  }
  if (UpdatesSeveral(*command)) {
    env.err << "zarvo-update: "
            << Tr("{path} records an update of several controllers at once, which cannot be replayed; record one at "
                  "a time",
                  {{"path", Escaped(tracePath)}})
            << '\n';
    return kExitCannotRead;
  }
  if (!imagePath.empty()) {
    if (!command->image) {
      env.err << "zarvo-update: "
              << Tr("the trace records \"{command}\", which takes no image", {{"command", command->command}}) << '\n';
      return kExitUsage;
    }
    // Replaced in its own place, so that the other arguments keep their order.
    command->args[*command->image] = imagePath;
  } else if (command->image && !std::filesystem::exists(command->args[*command->image])) {
    env.err << "zarvo-update: "
            << Tr("the trace's image {path} is not here: give the image after the trace",
                  {{"path", Escaped(command->args[*command->image])}})
            << '\n';
    return kExitCannotRead;
  }

  // Reading to the end may leave the fail bit set, and seekg does nothing while it is.
  file.clear();
  if (!file.seekg(0)) return cannotRead();
  CVirtualClock clock;
  CReplayBackend backend(*trace, file, clock);
  CliEnvironment inner{.out = env.out, .err = env.err, .outIsTerminal = false, .clock = &clock,
                       .configureSimulation = {}, .inspectSimulation = {}, .backend = &backend,
                       .interrupt = env.interrupt, .trace = nullptr};
  // argv points into the strings of command->args, which must stay unchanged until RunCommandLine
  // returns.
  std::vector<const char*> argv{"zarvo-update"};
  for (const auto& arg : command->args) argv.push_back(arg.c_str());
  const int exitCode = RunCommandLine(static_cast<int>(argv.size()), argv.data(), inner);
  backend.CheckEnd();

  if (const auto difference = backend.Difference()) {
    env.err << Tr("replay differs at {difference}", {{"difference", Escaped(difference->text)}}) << '\n';
    return kExitReplayDiffers;
  }
  // A trace without a result has no exit code to compare, so it can still match.
  if (trace->result && trace->result->exitCode != exitCode) {
    env.err << Tr("replay differs at the end: the run exits with {exit}, the recorded run exited with {recorded}",
                  {{"exit", std::to_string(exitCode)}, {"recorded", std::to_string(trace->result->exitCode)}})
            << '\n';
    return kExitReplayDiffers;
  }
  const std::string matched = std::to_string(backend.Matched());
  env.err << (trace->result ? Tr("replay matched {count} events", {{"count", matched}})
                            : Tr("replay matched {count} events (the trace holds no result: the recorded run did not "
                                 "end)",
                                 {{"count", matched}}))
          << '\n';
  // A match returns the run's own exit code, not kExitOk: a recorded failure that is replayed
  // faithfully still ends as that failure.
  return exitCode;
}

}  // namespace zarvo::cli
