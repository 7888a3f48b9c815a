// `report`: one text file for a bug report. It holds what the user could see
// by running the other commands (the version, doctor, list) and the files of
// the state folder, and says so before anything is written.
#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#ifndef _WIN32
#include <sys/utsname.h>
#endif

#include "base/FileReplacement.h"
#include "cli/Commands.h"
#include "cli/DoctorLines.h"
#include "cli/Said.h"
#include "cli/Session.h"
#include "cli/StateFolder.h"
#include "cli/TextEscape.h"
#include "hid/Doctor.h"
#include "hid/SystemBackend.h"
#include "ui/ProgramVersion.h"

namespace zarvo::cli {
namespace {

namespace fs = std::filesystem;

// The first line of every report: an existing file that does not begin with
// it is another program's, which the report never writes over.
constexpr std::string_view kFirstLine = "zarvo-update report\n";

std::string SystemText() {
#ifdef _WIN32
  return "Windows";
#else
  utsname name{};
  if (uname(&name) != 0) return "unknown";
  return std::string(name.sysname) + " " + name.release + " " + name.machine;
#endif
}

std::string Heading(const std::string& title) { return "\n== " + title + " ==\n"; }

std::string PathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return Escaped(std::string(text.begin(), text.end()));
}

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  std::string whole = text.str();
  if (!whole.empty() && whole.back() != '\n') whole += '\n';
  return whole;
}

// The journal's files: every *.json of the state folder, by name.
std::vector<fs::path> JournalFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  if (folder.empty()) return files;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.path().extension() == ".json" && entry.is_regular_file(error)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string DoctorPart(const CommonOptions& common, CliEnvironment& env) {
  if (env.doctorFacts) return DoctorLines(CheckSystem(*env.doctorFacts));
  if (!common.simulate.empty()) return "not run: the controllers are simulated\n";
  auto session = OpenSession(common, env);
  return DoctorLines(CheckSystem(*MakeSystemDoctorFacts(*session->backend)));
}

// What `list` says, standard error's line included.
std::string ControllersPart(const CommonOptions& common, CliEnvironment& env) {
  std::ostringstream out, err;
  COutput listed(out, err, false, false);
  RunList(common, env, listed);
  return out.str() + err.str();
}

// Refuses what is not a report's file before anything is gathered.
bool MayWrite(const std::string& path, CFileReplacement& file, std::string* reason) {
  switch (file.Examine(path)) {
    case CFileReplacement::Target::Replaceable: break;
    case CFileReplacement::Target::NotRegular:
      *reason = Tr("{path} is not a regular file", {{"path", Escaped(path)}});
      return false;
    case CFileReplacement::Target::Refused:
      *reason = Tr("cannot write {path}: {reason}", {{"path", Escaped(path)}, {"reason", Escaped(file.Reason())}});
      return false;
  }
  std::ifstream existing(fs::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  if (!existing) return true;
  std::string start(kFirstLine.size(), '\0');
  existing.read(start.data(), static_cast<std::streamsize>(start.size()));
  start.resize(static_cast<std::size_t>(existing.gcount()));
  if (start.empty() || start == kFirstLine) return true;
  *reason = Tr("{path} holds something other than a report; give the report a file of its own",
               {{"path", Escaped(path)}});
  return false;
}

}  // namespace

int RunReport(const ReportOptions& options, const CommonOptions& common, CliEnvironment& env) {
  if (common.json) {
    env.err << Tr("zarvo-update: report writes text for a person to read; --json does not go with it") << '\n';
    return kExitUsage;
  }
  CFileReplacement file;
  std::string refusal;
  if (!options.outputPath.empty() && !MayWrite(options.outputPath, file, &refusal)) {
    env.err << "zarvo-update: " << refusal << '\n';
    return kExitCannotCreate;
  }
  const fs::path state = StateFolder();
  const std::vector<fs::path> journal = JournalFiles(state);
  const fs::path trace = state.empty() ? fs::path() : state / kLastRunTraceName;
  std::error_code error;
  const bool haveTrace = !trace.empty() && fs::is_regular_file(trace, error);

  // What the file holds, before it is written.
  const std::string journalPart =
      journal.empty()       ? Tr("no journal")
      : journal.size() == 1 ? Tr("the journal (1 file from {folder})", {{"folder", PathText(state)}})
                            : Tr("the journal ({count} files from {folder})",
                                 {{"count", std::to_string(journal.size())}, {"folder", PathText(state)}});
  const std::string tracePart =
      haveTrace ? Tr("the last run's trace {path}", {{"path", PathText(trace)}}) : Tr("no trace");
  env.err << Tr("zarvo-update: the report holds the program's version and system, the doctor's findings, the "
                "controllers listed, {journal} and {trace}; it names paths of this machine",
                {{"journal", journalPart}, {"trace", tracePart}})
          << '\n'
          << Tr("zarvo-update: writing it to {file}",
                {{"file", options.outputPath.empty() ? Tr("standard output") : Escaped(options.outputPath)}})
          << '\n';

  // The file is for the developers who read bug reports: English, whatever
  // the language of the person who sends it.
  std::optional<CEnglishScope> english(std::in_place, true);
  std::string text(kFirstLine);
  text += Heading("program") + ProgramVersionText("zarvo-update") + "\nsystem: " + SystemText() + '\n';
  text += Heading("doctor") + DoctorPart(common, env);
  text += Heading("controllers") + ControllersPart(common, env);
  text += Heading("journal");
  if (journal.empty()) text += "none in " + (state.empty() ? std::string("(no state folder)") : PathText(state)) + '\n';
  for (const fs::path& entry : journal) text += "-- " + PathText(entry) + " --\n" + FileText(entry);
  text += Heading("last run's trace");
  if (haveTrace)
    text += "-- " + PathText(trace) + " --\n" + FileText(trace);
  else
    text += "none (ZARVO_KEEP_TRACE=1 keeps the trace of every list, inspect and update in " +
            (trace.empty() ? std::string("the state folder") : PathText(trace)) + ")\n";

  english.reset();
  if (options.outputPath.empty()) {
    COutput output(env.out, env.err, false, false);
    output.Out() << text;
    return FinishOutput(output, kExitOk);
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!file.Create() || !file.Write(bytes) || !file.Commit()) {
    env.err << "zarvo-update: "
            << Tr("cannot write {path}: {reason}",
                  {{"path", Escaped(options.outputPath)}, {"reason", Escaped(file.Reason())}})
            << '\n';
    return kExitCannotCreate;
  }
  return kExitOk;
}

}  // namespace zarvo::cli
