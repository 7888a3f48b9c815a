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
#include "base/RegularFileRead.h"
#include "cli/Commands.h"
#include "cli/DoctorLines.h"
#include "cli/Said.h"
#include "cli/Session.h"
#include "cli/StateFolder.h"
#include "cli/TextEscape.h"
#include "hid/Doctor.h"
#include "hid/SystemBackend.h"
#include "ui/ProgramVersion.h"
#include "update/RunJournalFolder.h"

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

// A journal file is taken up to the size the journal's own reader takes
// (kLargestJournal). A trace is about nine times the image it wrote (74 KB
// for an 8 KB image), so 16 MiB holds the trace of an update of a 1.8 MB
// image and keeps the report a size that a bug tracker takes.
constexpr std::size_t kLargestTrace = 16 * 1024 * 1024;

// One file of the state folder as the report takes it: only a regular file
// of the folder's own (a link planted there could lead to any file of this
// user's, or to a FIFO that never ends), and no more than a limit.
struct GatheredFile {
  fs::path path;
  RegularFileRead read;
  bool Taken() const { return read.outcome == RegularFileRead::Outcome::Read; }
};

GatheredFile Gather(const fs::path& path, std::size_t limit) {
  const std::u8string name = path.u8string();
  GatheredFile file{path, ReadRegularFile(std::string(name.begin(), name.end()), limit, LinkRule::Refuse)};
  if (file.Taken() && !file.read.text.empty() && file.read.text.back() != '\n') file.read.text += '\n';
  return file;
}

std::string KindText(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory: return Tr("a folder");
    case fs::file_type::fifo: return Tr("a FIFO");
    case fs::file_type::character:
    case fs::file_type::block: return Tr("a device");
    case fs::file_type::socket: return Tr("a socket");
    default: return {};
  }
}

// Why a file is not in the report, in the current language.
std::string LeftOutWhy(const GatheredFile& file, std::size_t limit) {
  using Outcome = RegularFileRead::Outcome;
  switch (file.read.outcome) {
    case Outcome::Read: return {};
    case Outcome::Link: return Tr("a symbolic link; the report takes only the state folder's own files");
    case Outcome::NotRegular: {
      const std::string kind = KindText(file.read.type);
      return kind.empty() ? Tr("not a regular file") : Tr("{kind}, not a regular file", {{"kind", kind}});
    }
    case Outcome::TooLarge:
      return Tr("{size} bytes, more than the {limit} bytes that the report takes of such a file",
                {{"size", std::to_string(file.read.size)}, {"limit", std::to_string(limit)}});
    case Outcome::Missing: return Tr("gone while the report was made");
    case Outcome::Unreadable: return Tr("cannot read it: {reason}", {{"reason", Escaped(file.read.reason)}});
  }
  return {};
}

// The file's part of the report: its name, then its text or why it is left out.
std::string FilePart(const GatheredFile& file, std::size_t limit) {
  if (file.Taken()) return "-- " + PathText(file.path) + " --\n" + file.read.text;
  return "-- " + PathText(file.path) + " -- left out: " + LeftOutWhy(file, limit) + '\n';
}

// The journal's files: every *.json of the state folder, by name, and why
// the folder could not be read to its end (removed or denied meanwhile).
struct JournalFolder {
  std::vector<GatheredFile> files;
  std::string cutShort;
};

JournalFolder JournalFiles(const fs::path& folder) {
  JournalFolder journal;
  if (folder.empty()) return journal;
  std::vector<fs::path> names;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
    if (entry->path().extension() == ".json") names.push_back(entry->path());
  // A folder that is not there yet holds no journal.
  if (error && error != std::errc::no_such_file_or_directory) journal.cutShort = error.message();
  std::sort(names.begin(), names.end());
  for (const fs::path& name : names) journal.files.push_back(Gather(name, kLargestJournal));
  return journal;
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
  const auto [journal, journalCutShort] = JournalFiles(state);
  const auto taken = static_cast<std::size_t>(
      std::count_if(journal.begin(), journal.end(), [](const GatheredFile& f) { return f.Taken(); }));
  const std::size_t leftOut = journal.size() - taken;
  const fs::path tracePath = state.empty() ? fs::path() : state / kLastRunTraceName;
  std::optional<GatheredFile> trace;
  std::error_code error;
  if (!tracePath.empty() && fs::symlink_status(tracePath, error).type() != fs::file_type::not_found)
    trace = Gather(tracePath, kLargestTrace);

  // What the file holds, before it is written.
  std::string journalPart =
      taken == 0   ? Tr("no journal")
      : taken == 1 ? Tr("the journal (1 file from {folder})", {{"folder", PathText(state)}})
                   : Tr("the journal ({count} files from {folder})",
                        {{"count", std::to_string(taken)}, {"folder", PathText(state)}});
  if (leftOut)
    journalPart += leftOut == 1 ? Tr(", 1 file of the state folder left out (the report says why)")
                                : Tr(", {count} files of the state folder left out (the report says why)",
                                     {{"count", std::to_string(leftOut)}});
  const std::string tracePart =
      !trace          ? Tr("no trace")
      : trace->Taken() ? Tr("the last run's trace {path}", {{"path", PathText(tracePath)}})
                       : Tr("not the last run's trace {path}: {reason}",
                            {{"path", PathText(tracePath)}, {"reason", LeftOutWhy(*trace, kLargestTrace)}});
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
  for (const GatheredFile& entry : journal) text += FilePart(entry, kLargestJournal);
  if (!journalCutShort.empty()) text += "(the rest of the folder could not be read: " + journalCutShort + ")\n";
  text += Heading("last run's trace");
  if (trace)
    text += FilePart(*trace, kLargestTrace);
  else
    text += "none (ZARVO_KEEP_TRACE=1 keeps the trace of every list, inspect and update in " +
            (tracePath.empty() ? std::string("the state folder") : PathText(tracePath)) + ")\n";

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
