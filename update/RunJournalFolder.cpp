#include "update/RunJournalFolder.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "base/DebugOutput.h"
#include "base/FileReplacement.h"
#include "base/RegularFileRead.h"
#include "base/Utf8Path.h"
#include "family/ControllerTable.h"
#include "image/ImageFile.h"
#include "image/VersionText.h"
#include "wire/Crc.h"

namespace zarvo {
namespace {

// Changed when a field changes meaning; a journal of another format is not
// one this program can finish.
constexpr int kJournalFormat = 1;
constexpr std::string_view kFilePrefix = "journal-";
constexpr std::string_view kFileSuffix = ".json";

std::optional<RunState> StateFromCode(std::string_view code) {
  for (std::size_t i = 0; i < kRunStateCount; ++i)
    if (RunStateCode(static_cast<RunState>(i)) == code) return static_cast<RunState>(i);
  return std::nullopt;
}

std::optional<ControllerHolds> HoldsFromCode(std::string_view code) {
  for (int i = 0; i <= static_cast<int>(ControllerHolds::Unknown); ++i)
    if (ControllerHoldsCode(static_cast<ControllerHolds>(i)) == code) return static_cast<ControllerHolds>(i);
  return std::nullopt;
}

const ControllerRow* RowNamed(std::string_view name) {
  for (const ControllerRow& row : kControllerTable)
    if (row.name == name) return &row;
  return nullptr;
}

// Whether a controller of identity `seen` at the journal's port is the
// journal's controller waiting in a loader.
bool IsItsLoader(const RunJournal& journal, const ControllerRow& seen) {
  if (seen.mode == DeviceMode::Application) return false;
  if (seen.name == journal.identity || seen.name == journal.lastSeenAs) return true;
  const ControllerRow* started = RowNamed(journal.identity);
  return started && std::find(started->loaderComesBackAs.begin(), started->loaderComesBackAs.end(), seen.kind) !=
                        started->loaderComesBackAs.end();
}

// Whether an application at the journal's port is the journal's controller:
// the one the run started on, or one whose loader the run started in (a
// KindC's application is a KindB).
bool IsItsApplication(const RunJournal& journal, const ControllerRow& seen) {
  if (seen.mode != DeviceMode::Application) return false;
  if (seen.name == journal.identity) return true;
  const ControllerRow* started = RowNamed(journal.identity);
  return started && started->mode != DeviceMode::Application &&
         std::find(seen.loaderComesBackAs.begin(), seen.loaderComesBackAs.end(), started->kind) !=
             seen.loaderComesBackAs.end();
}

// Eight digits always: "%X" as the window shows it drops leading zeros.
std::string Crc32Digits(std::uint32_t crc) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(crc));
  return digits;
}

}  // namespace

std::string JournalText(const RunJournal& journal) {
  nlohmann::json text{{"format", kJournalFormat},
                      {"image", journal.imagePath},
                      {"crc32", Crc32Digits(journal.imageCrc32)},
                      {"port", journal.port},
                      {"identity", journal.identity},
                      {"lastSeenAs", journal.lastSeenAs},
                      {"phase", RunStateCode(journal.phase)}};
  if (journal.holds) text["holds"] = ControllerHoldsCode(*journal.holds);
  return text.dump(2) + "\n";
}

std::optional<RunJournal> ParseJournal(std::string_view text) {
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  // Read without a throw: a journal whose format is not a number is no journal of ours.
  const auto format = json.find("format");
  if (format == json.end() || !format->is_number_integer() || format->get<int>() != kJournalFormat)
    return std::nullopt;
  const auto field = [&json](const char* name) -> std::optional<std::string> {
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto image = field("image"), crc = field("crc32"), port = field("port"), identity = field("identity"),
             lastSeen = field("lastSeenAs"), phase = field("phase");
  if (!image || !crc || !port || !identity || !lastSeen || !phase || image->empty() || port->empty()) return std::nullopt;
  RunJournal journal{.imagePath = *image, .port = *port, .identity = *identity, .lastSeenAs = *lastSeen};
  // Eight hex digits.
  if (crc->size() != 8 || !std::all_of(crc->begin(), crc->end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  journal.imageCrc32 = static_cast<std::uint32_t>(std::stoul(*crc, nullptr, 16));
  const auto state = StateFromCode(*phase);
  if (!state || IsEnd(*state) || !RowNamed(journal.identity) || !RowNamed(journal.lastSeenAs)) return std::nullopt;
  journal.phase = *state;
  if (const auto holds = field("holds")) {
    journal.holds = HoldsFromCode(*holds);
    if (!journal.holds) return std::nullopt;
  }
  return journal;
}

std::string CRunJournalFolder::PathFor(const std::string& port) const {
  // A port is a name of the system's ("1-2.3", or a Windows location with
  // '#' and '\'): what a file name cannot hold becomes '_', and the port's
  // CRC-32 keeps two ports that read alike apart.
  std::string name(kFilePrefix);
  for (const char c : port)
    name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ? c : '_';
  name += "-" + FormatCrc32(ComputeCrc32({reinterpret_cast<const std::uint8_t*>(port.data()), port.size()}));
  name += kFileSuffix;
  const std::u8string path = (PathFromUtf8(m_Folder) / PathFromUtf8(name)).u8string();
  return std::string(path.begin(), path.end());
}

bool CRunJournalFolder::Keep(const RunJournal& journal, std::string* reason) {
  if (m_Folder.empty()) {
    if (reason) *reason = "no state folder (neither XDG_STATE_HOME nor HOME is set)";
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(PathFromUtf8(m_Folder), error);
  if (error) {
    if (reason) *reason = "cannot make " + m_Folder + ": " + error.message();
    return false;
  }
  // The journal is a file of ours: whatever else stands under its name (a
  // link, a device, a FIFO) is taken away rather than written through.
  const std::string path = PathFor(journal.port);
  const auto status = std::filesystem::symlink_status(PathFromUtf8(path), error);
  if (!error && status.type() != std::filesystem::file_type::not_found &&
      status.type() != std::filesystem::file_type::regular)
    std::filesystem::remove(PathFromUtf8(path), error);
  return WriteWholeFile(path, JournalText(journal), reason);
}

void CRunJournalFolder::Drop(const std::string& port) {
  if (m_Folder.empty()) return;
  std::error_code error;
  std::filesystem::remove(PathFromUtf8(PathFor(port)), error);
  if (error) DebugOutput("cannot remove the journal of port " + port + ": " + error.message() + "\n");
}

std::optional<RunJournal> CRunJournalFolder::ReadJournalFile(const std::string& path, const std::string& name) const {
  // The check and the read are one step: a name that turns into a FIFO in
  // between is not waited on, and a journal is never a link.
  const RegularFileRead read = ReadRegularFile(path, kLargestJournal, LinkRule::Refuse);
  if (read.outcome == RegularFileRead::Outcome::Missing) return std::nullopt;
  if (read.outcome != RegularFileRead::Outcome::Read) {
    DebugOutput("not a journal file to read, passed over: " + name + "\n");
    return std::nullopt;
  }
  // A journal under another port's name is some other file.
  if (auto journal = ParseJournal(read.text); journal && PathFor(journal->port) == path) return journal;
  DebugOutput("not a journal of this program, passed over: " + name + "\n");
  return std::nullopt;
}

std::optional<RunJournal> CRunJournalFolder::ReadFor(const std::string& port) const {
  if (m_Folder.empty()) return std::nullopt;
  const std::string path = PathFor(port);
  const std::u8string name8 = PathFromUtf8(path).filename().u8string();
  return ReadJournalFile(path, std::string(name8.begin(), name8.end()));
}

std::vector<RunJournal> CRunJournalFolder::ReadAll() const {
  std::vector<RunJournal> journals;
  if (m_Folder.empty()) return journals;
  std::error_code error;
  // A folder removed or denied during the walk ends it with what was read.
  for (std::filesystem::directory_iterator next(PathFromUtf8(m_Folder), error), end; !error && next != end;
       next.increment(error)) {
    const std::filesystem::directory_entry& entry = *next;
    const std::u8string name8 = entry.path().filename().u8string();
    const std::string name(name8.begin(), name8.end());
    if (!name.starts_with(kFilePrefix) || !name.ends_with(kFileSuffix)) continue;
    const std::u8string path8 = entry.path().u8string();
    if (auto journal = ReadJournalFile(std::string(path8.begin(), path8.end()), name))
      journals.push_back(std::move(*journal));
  }
  std::sort(journals.begin(), journals.end(), [](const RunJournal& a, const RunJournal& b) { return a.port < b.port; });
  return journals;
}

namespace {

JournalFinding Judge(RunJournal journal, const std::vector<HidInterfaceInfo>& attached) {
  JournalFinding finding{.journal = std::move(journal)};
  for (const HidInterfaceInfo& info : attached) {
    const auto kind = MatchIdentity(info.vendorId, info.productId);
    if (!kind || info.port != finding.journal.port) continue;
    const ControllerRow& seen = ControllerOf(*kind);
    finding.device = info;
    finding.deviceKind = std::string(seen.name);
    finding.standing = IsItsLoader(finding.journal, seen)        ? JournalStanding::Resumable
                       : IsItsApplication(finding.journal, seen) ? JournalStanding::NotInLoader
                                                                 : JournalStanding::OtherIdentity;
    break;
  }
  if (finding.standing == JournalStanding::Resumable) {
    // The same bytes as the run wrote, or nothing: a rebuilt image under
    // the old name is another image.
    CImageFile image;
    if (!image.Open(finding.journal.imagePath, &finding.imageProblem)) {
      finding.standing = JournalStanding::ImageGone;
    } else {
      finding.crcNow = image.Crc32OfWholeFile();
      if (const std::string unread = image.ReadError(); !unread.empty()) {
        finding.standing = JournalStanding::ImageGone;
        finding.imageProblem = "cannot read " + finding.journal.imagePath + ": " + unread;
      } else if (finding.crcNow != finding.journal.imageCrc32) {
        finding.standing = JournalStanding::ImageChanged;
      }
    }
  }
  return finding;
}

}  // namespace

std::vector<JournalFinding> FindCutShortRuns(const CRunJournalFolder& folder,
                                             const std::vector<HidInterfaceInfo>& attached) {
  std::vector<JournalFinding> findings;
  for (RunJournal& journal : folder.ReadAll()) findings.push_back(Judge(std::move(journal), attached));
  return findings;
}

std::optional<JournalFinding> FindCutShortRunOf(const CRunJournalFolder& folder, const HidInterfaceInfo& device) {
  if (device.port.empty()) return std::nullopt;
  if (auto journal = folder.ReadFor(device.port)) return Judge(std::move(*journal), {device});
  return std::nullopt;
}

std::vector<JournalFinding> FindResumableRuns(const CRunJournalFolder& folder,
                                              const std::vector<HidInterfaceInfo>& attached) {
  std::vector<JournalFinding> findings = FindCutShortRuns(folder, attached);
  std::erase_if(findings, [](const JournalFinding& f) { return f.standing != JournalStanding::Resumable; });
  return findings;
}

}  // namespace zarvo
