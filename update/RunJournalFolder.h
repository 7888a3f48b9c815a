#pragma once
// The journals of cut-short runs as files: one small JSON file per USB port
// in a folder (the user's state folder), so that runs on several controllers
// at once never write the same file; each written whole through a
// replacement, so a crash leaves the one before. And the questions a program
// asks of them at its start: which of them can be finished now.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hid/HidBackend.h"
#include "update/RunJournal.h"

namespace zarvo {

// A journal is a few hundred bytes: a file of the journals' name that is
// far larger is no journal, and is neither read nor put in a report.
constexpr std::size_t kLargestJournal = 64 * 1024;

// The journal as its file holds it, and back; nullopt for a text that is
// not a whole journal.
std::string JournalText(const RunJournal& journal);
std::optional<RunJournal> ParseJournal(std::string_view text);

class CRunJournalFolder final : public IRunJournalStore {
 public:
  // folder: empty for none (every journal is dropped unwritten).
  explicit CRunJournalFolder(std::string folder) : m_Folder(std::move(folder)) {}
  bool Keep(const RunJournal& journal, std::string* reason) override;
  void Drop(const std::string& port) override;
  // Every journal in the folder, in the order of their ports; a file that
  // is not a whole journal is passed over.
  std::vector<RunJournal> ReadAll() const;
  // The journal of the run at port, if the folder holds a whole one.
  std::optional<RunJournal> ReadFor(const std::string& port) const;
  const std::string& Folder() const { return m_Folder; }
  std::string PathFor(const std::string& port) const;

 private:
  // path is in the folder; name is its file name, for the debug output.
  std::optional<RunJournal> ReadJournalFile(const std::string& path, const std::string& name) const;

  std::string m_Folder;
};

// What a journal is worth now, against the controllers attached.
enum class JournalStanding {
  Resumable,      // a loader its controller comes back as waits at its port, and the image is the one it wrote
  ImageChanged,   // ... but the image file has another CRC-32 now: reported, never used
  ImageGone,      // ... but the image file cannot be read any more: reported, never used
  NotInLoader,    // its controller at its port runs its application: nothing waits to be finished
                  // (update/RecoveredRuns.h drops the journal once the application answers)
  OtherIdentity,  // at its port is a controller that is not the journal's in any of its roles
  NotAttached,    // nothing known sits at its port
};

struct JournalFinding {
  RunJournal journal;
  JournalStanding standing = JournalStanding::NotAttached;
  HidInterfaceInfo device;   // what sits at its port, when anything known does
  std::string deviceKind;    // its identity ("KindG")
  std::uint32_t crcNow = 0;  // of the image file now (ImageChanged)
  std::string imageProblem;  // why it cannot be read (ImageGone)
};

// Every journal of the folder with its standing, in port order.
std::vector<JournalFinding> FindCutShortRuns(const CRunJournalFolder& folder,
                                             const std::vector<HidInterfaceInfo>& attached);
// Only those that can be finished now: what a program offers, or a station
// finishes by itself.
std::vector<JournalFinding> FindResumableRuns(const CRunJournalFolder& folder,
                                              const std::vector<HidInterfaceInfo>& attached);
// The journal at the port of the controller a program takes, judged against
// that controller alone; nullopt when none was kept for its port.
std::optional<JournalFinding> FindCutShortRunOf(const CRunJournalFolder& folder, const HidInterfaceInfo& device);

}  // namespace zarvo
