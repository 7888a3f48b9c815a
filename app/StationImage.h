#pragma once
// Which image a station writes to a controller it takes. Its own, under the
// CRC-32 it showed when it started: the file is opened afresh for every
// controller, and one rebuilt meanwhile must not be written under a CRC-32
// nobody saw. Or, when the controller waits in its loader at a port whose
// update was cut short, that update's image under the journal's CRC-32, so
// that the controller ends with what it was being given. A journal whose
// image has changed or gone is reported and never used.
#include <cstdint>
#include <optional>
#include <string>

#include "update/RunJournalFolder.h"

namespace zarvo {

struct StationImage {
  std::string path;
  // The CRC-32 the file must still have when the run opens it.
  std::uint32_t crc32 = 0;
  // The journal at the controller's port that is finished (Resumable) or
  // reported and not used (ImageChanged, ImageGone); none otherwise.
  std::optional<JournalFinding> cutShort;

  bool FinishesCutShort() const { return cutShort && cutShort->standing == JournalStanding::Resumable; }
};

// atPort: the journal at the taken controller's port, judged against it
// (FindCutShortRunOf).
StationImage ChooseStationImage(const std::string& ownPath, std::uint32_t ownCrc32,
                                std::optional<JournalFinding> atPort);

}  // namespace zarvo
