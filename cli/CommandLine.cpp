#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>

#include "cli/Commands.h"
#include "cli/Said.h"
#include "cli/StateFolder.h"
#include "ui/Catalogue.h"
#include "cli/TextEscape.h"
#include "base/DebugOutput.h"
#include "hid/Identity.h"
#include "base/FileReplacement.h"
#include "sim/SimSpelling.h"
#include "trace/Trace.h"
#include "ui/ProgramVersion.h"
#include "wire/HexText.h"

namespace zarvo::cli {
namespace {

// A decimal number, or hex after "0x"; the whole text, nothing negative, at
// most max. A leading zero does not make it octal: "010" is ten.
std::uint32_t ParseNumber(const std::string& text, std::uint32_t max) {
  int base = 10;
  std::string_view digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > max)
    throw std::invalid_argument(text);
  return static_cast<std::uint32_t>(value);
}

// A controller's HID node: a trace written into it would go out as reports.
bool IsControllerNode(const std::string& path) {
  std::error_code error;
  std::string resolved = std::filesystem::weakly_canonical(path, error).string();
  if (error) resolved = path;
  std::transform(resolved.begin(), resolved.end(), resolved.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return resolved.rfind("/dev/hidraw", 0) == 0 || resolved.rfind("\\\\?\\hid#", 0) == 0;
}

}  // namespace

int RunCommandLine(int argc, const char* const* argv, CliEnvironment& env) {
  CLI::App app{Tr("Updates the firmware of Zarvo game controllers over USB HID."), "zarvo-update"};
  // The option names and CLI11's own words ("Usage", "OPTIONS") stay English.
  app.set_help_flag("-h,--help", Tr("Print this help message and exit"));
  // The same options on every system: "/path" is a path, never an option.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", ProgramVersionText("zarvo-update"),
                       Tr("Display program version information and exit"));
  app.require_subcommand(1);
  // The common options may also follow the subcommand: "inspect x.dat --json".
  app.fallthrough();

  CommonOptions common;
  // One value per option, wherever it stands: "update --device X IMAGE" must
  // not take IMAGE as a second device. Several: the option again, or commas.
  auto* simulate = app.add_option("--simulate", common.simulate,
                 Tr("use simulated controllers of these identities ({kinds}), each on a port of its own, with the "
                    "faults spelled after them (KIND[:FAULT[=VALUE]]...; the faults are listed below)",
                    {{"kinds", KindNamesText()}}))
      ->delimiter(',')
      ->allow_extra_args(false)
      ->check([](const std::string& value) {
        std::string error;
        return ParseSimSpelling(value, &error) ? std::string() : error;
      });
  app.footer(Tr("Faults of a simulated controller, e.g. --simulate KindC:refuse-chunk=5 (chunks are counted\n"
                "from 0 in every transfer, as the messages count them; TIME is 800ms or 15s):") +
             "\n" + SimFaultHelp("  "));
  app.add_option("--sim-latency", common.simLatencyMs, Tr("latency of the simulated link per report, in ms"))
      ->check(CLI::Range(0u, 1000u));
  std::string simProductCode;
  app.add_option("--sim-product-code", simProductCode,
                 Tr("with --simulate: the product code their loaders report (e.g. {code}), instead of their own",
                    {{"code", Hex(kOtherLoaderProductCode, 4)}}))
      ->needs(simulate)
      ->check([](const std::string& value) {
        try {
          ParseNumber(value, 0xFFFFFFFF);
          return std::string();
        } catch (const std::exception&) {
          return Tr("not a product code: {value} (decimal or 0x hex)", {{"value", value}});
        }
      });
  app.add_option("--device", common.devicePaths,
                 Tr("use this HID interface instead of the first known one (again for several at once)"))
      ->allow_extra_args(false);
  app.add_flag("--json", common.json, Tr("print JSON only on standard output"));
  app.add_flag("--verbose", common.verbose, Tr("print the diagnostic lines on standard error"));
  std::string recordPath;
  app.add_option("--record", recordPath, Tr("write every report exchanged to this trace file (list, inspect, update)"));

  auto* list = app.add_subcommand("list", Tr("list the known controllers that are attached"));
  std::string inspectPath;
  auto* inspect = app.add_subcommand("inspect", Tr("show an image's version, CRC-32 and problems"));
  inspect->add_option("IMAGE", inspectPath, Tr("firmware image"))->required();
  std::string updatePath;
  auto* update = app.add_subcommand("update", Tr("write an image into the attached controller"));
  update->add_option("IMAGE", updatePath, Tr("firmware image"))->required();
  UpdateOptions updateOptions;
  update->add_flag("--all", updateOptions.all, Tr("update every attached controller that the image fits, side by side"));
  update->add_flag("--force", updateOptions.force,
                   Tr("take an image for another product code than the controller's loader usually reports"));
  update->footer(Tr(
      "The update ends when the controller has come back and reported its version (within 15 s).\n"
      "Exit status: 0 confirmed; 65 image refused; 66 image unreadable; 69 no controller;\n"
      "74 the controller failed, or came back with another version or in its loader (not-confirmed);\n"
      "75 it did not come back after its switch, or within 15 s after the update (not-confirmed), or busy;\n"
      "128 + the signal when interrupted. The JSON result: ok, code, exitCode, confirmed, version (the\n"
      "version read after the restart, or null) and, on any other end, holds (what the controller holds)."));

  UpdateOptions resumeOptions;
  auto* resume = app.add_subcommand("resume", Tr("finish an update that was cut short, with the same image"));
  resume->add_flag("--force", resumeOptions.force,
                   Tr("take an image for another product code than the controller's loader usually reports"));
  resume->footer(Tr(
      "An update keeps a journal from the switch into the loader (or the first erase) on, in\n"
      "$XDG_STATE_HOME/zarvo-update (%LOCALAPPDATA%\\zarvo-update on Windows), until it ends with\n"
      "the image written or the controller untouched. resume finishes the one whose controller waits\n"
      "in its loader at the same port, if the image file still has the CRC-32 it had (--device picks\n"
      "one of several). Exit status: as update; 0 also when there is nothing to finish; 65 the image\n"
      "changed; 66 it is gone; 69 its controller is not waiting in its loader."));

  std::string watchPath;
  WatchOptions watchOptions;
  auto* watch = app.add_subcommand("watch", Tr("update every controller the image fits as it is plugged in, until stopped"));
  watch->add_option("IMAGE", watchPath, Tr("firmware image"))->required();
  watch->add_flag("--force", watchOptions.force, Tr("as update --force"));
  watch->add_option("--count", watchOptions.count, Tr("end after N controllers handled"))->check(CLI::PositiveNumber);
  watch->add_option("--summary", watchOptions.summaryPath, Tr("append a CSV line per controller handled to this file"));
  watch->add_option("--last", watchOptions.lastFinished, Tr("how many finished controllers the board shows (5)"))
      ->check(CLI::Range(1u, 50u));
  watch->footer(Tr(
      "A controller that ended stays on its port's line until it is unplugged, and is not taken again.\n"
      "One that waits in its loader where an update was cut short gets the rest of that update, with its image.\n"
      "On a terminal a board; otherwise JSON lines. Exit status: 0 when no handled controller failed (one the\n"
      "image does not fit is skipped), else the first failure's, as update gives it; 73 the summary file."));

  std::string replayTrace, replayImage;
  auto* replay = app.add_subcommand("replay", Tr("play a recorded trace back against the tool, without the controller"));
  replay->add_option("TRACE", replayTrace, Tr("trace file (from --record)"))->required();
  replay->add_option("IMAGE", replayImage, Tr("this image in place of the one the trace names"));

  DoctorOptions doctorOptions;
  auto* doctor = app.add_subcommand("doctor", Tr("check what on this system stands between it and an update"));
  doctor->add_flag("--udev-rule", doctorOptions.udevRule, Tr("print the udev rule that grants every controller"));
  doctor->footer(Tr("Exit status: 0 when nothing blocks an update, 69 otherwise. The JSON result: findings (each\n"
                 "with check, ok, blocks, says, fix, and device when it is about one) and blocks."));

  ReportOptions reportOptions;
  auto* report = app.add_subcommand("report", Tr("gather what a bug report needs into one file, after saying what"));
  report->add_option("-o,--output", reportOptions.outputPath, Tr("the file to write (default: standard output)"));
  report->footer(Tr("The report: the version and system, the doctor's findings, the controllers listed, the journal\n"
                 "(the *.json files of the state folder) and the last run's trace, which ZARVO_KEEP_TRACE=1\n"
                 "keeps there. It never writes over a file that is not a report. Exit status: 0, 73 when it\n"
                 "cannot write the file."));

  PackOptions pack;
  std::string pid, version, beta = "0", eraseAddress;
  auto* packCommand = app.add_subcommand("pack", Tr("make an image from a payload"));
  packCommand->add_option("PAYLOAD", pack.payloadPath, Tr("payload file"))->required();
  packCommand->add_option("-o,--output", pack.outputPath, Tr("image to write"))->required();
  packCommand
      ->add_option("--pid", pid, Tr("product code the image is made for ({code}: UFW image)", {{"code", Hex(kUfwImagePid, 4)}}))
      ->required();
  packCommand->add_option("--version", version, Tr("version number (hundredths for loader images)"))->required();
  packCommand->add_option("--beta", beta, Tr("beta number, 0 for a release"));
  packCommand->add_option("--erase-address", eraseAddress, Tr("where the erase begins (default: the loader's base)"));
  packCommand->add_flag("--force", pack.force, Tr("write an --erase-address that does not cover the payload"));

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    COutput output(env.out, env.err, false, false);
    return FinishOutput(output, app.exit(e, env.out, env.err));
  } catch (const CLI::CallForVersion& e) {
    COutput output(env.out, env.err, false, false);
    return FinishOutput(output, app.exit(e, env.out, env.err));
  } catch (const CLI::ParseError& e) {
    app.exit(e, env.out, env.err);
    return kExitUsage;
  }
  if (common.verbose) SetDebugEnabled(true);
  if (!simProductCode.empty()) common.simProductCode = ParseNumber(simProductCode, 0xFFFFFFFF);
  COutput output(env.out, env.err, common.json, env.outIsTerminal);
  const CEnglishScope english(common.json);

  if (!recordPath.empty() && !*list && !*inspect && !*update) {
    env.err << "zarvo-update: " << Tr("--record goes with list, inspect and update") << '\n';
    return kExitUsage;
  }
  if (*replay) return RunReplay(replayTrace, replayImage, env);
  if (*report) return RunReport(reportOptions, common, env);
  // Kept for `report`: the last run's trace in the state folder, replaced by each run.
  if (recordPath.empty() && KeepLastRunTrace() && (*list || *inspect || *update) && !StateFolder().empty()) {
    std::error_code error;
    std::filesystem::create_directories(StateFolder(), error);
    const std::u8string kept = (StateFolder() / kLastRunTraceName).u8string();
    recordPath.assign(kept.begin(), kept.end());
  }
  std::optional<CTraceWriter> trace;
  if (!recordPath.empty()) {
    // A trace written over a file the run reads would destroy it: the image,
    // or a device named with --device.
    std::vector<std::string> inputs = common.devicePaths;
    if (*inspect) inputs.push_back(inspectPath);
    if (*update) inputs.push_back(updatePath);
    if (IsControllerNode(recordPath)) {
      env.err << "zarvo-update: "
              << Tr("--record would write the trace into the controller's node {path}; give the trace a file of its own",
                    {{"path", Escaped(recordPath)}})
              << '\n';
      return kExitUsage;
    }
    for (const std::string& input : inputs)
      if (IsSameFile(recordPath, input)) {
        env.err << "zarvo-update: "
                << Tr("--record would write the trace over {path}, which the run reads; give the trace a file of its own",
                      {{"path", Escaped(input)}})
                << '\n';
        return kExitUsage;
      }
    trace.emplace(std::vector<std::string>(argv, argv + argc));
    env.trace = &*trace;
    output.onImage = [&trace](const nlohmann::json& facts) { trace->Add({{"ev", "image"}, {"image", facts}}); };
    // Written when the run ends, before its last line, which then carries
    // the exit code of a trace that could not be written.
    output.onEnd = [&](int exitCode) {
      env.trace = nullptr;
      const std::string code = !output.ResultCode().empty() ? output.ResultCode()
                               : exitCode == kExitOk       ? std::string("ok")
                                                           : "exit-" + std::to_string(exitCode);
      trace->Finish(code, exitCode, output.ResultReason());
      std::string error;
      if (!trace->Save(recordPath, &error)) {
        env.err << "zarvo-update: " << Escaped(error) << '\n';
        return exitCode == kExitOk ? kExitCannotCreate : exitCode;
      }
      return exitCode;
    };
  }
  // A command that writes no last line (list, inspect, a usage error) ends here.
  const auto recorded = [&](int exitCode) { return output.Ended() ? exitCode : output.End(exitCode); };
  if (*list) return recorded(RunList(common, env, output));
  if (*inspect) return recorded(RunInspect(inspectPath, output));
  if (*update) return recorded(RunUpdate(updatePath, updateOptions, common, env, output));
  if (*resume) return RunResume(resumeOptions, common, env, output);
  if (*watch) return RunWatch(watchPath, watchOptions, common, env, output);
  if (*doctor) return RunDoctor(doctorOptions, common, env, output);
  try {
    pack.pid = ParseNumber(pid, 0xFFFFFFFF);
    pack.version = static_cast<std::uint16_t>(ParseNumber(version, 0xFFFF));
    pack.beta = static_cast<std::uint16_t>(ParseNumber(beta, 0xFFFF));
    if (!eraseAddress.empty()) pack.eraseAddress = ParseNumber(eraseAddress, 0xFFFFFFFF);
  } catch (const std::exception&) {
    env.err << "zarvo-update: "
            << Tr("--pid, --version, --beta and --erase-address take numbers (decimal or 0x hex; version and beta at "
                  "most 65535)")
            << '\n';
    return kExitUsage;
  }
  return RunPack(pack, output);
}

}  // namespace zarvo::cli
