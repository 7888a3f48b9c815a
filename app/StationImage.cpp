#include "app/StationImage.h"

namespace zarvo {

StationImage ChooseStationImage(const std::string& ownPath, std::uint32_t ownCrc32,
                                std::optional<JournalFinding> atPort) {
  StationImage image{.path = ownPath, .crc32 = ownCrc32};
  if (!atPort) return image;
  switch (atPort->standing) {
    case JournalStanding::Resumable:
      image.path = atPort->journal.imagePath;
      image.crc32 = atPort->journal.imageCrc32;
      image.cutShort = std::move(atPort);
      break;
    case JournalStanding::ImageChanged:
    case JournalStanding::ImageGone: image.cutShort = std::move(atPort); break;
    // Nothing of the journal's waits in a loader: the controller is taken as any other.
    case JournalStanding::NotInLoader:
    case JournalStanding::OtherIdentity:
    case JournalStanding::NotAttached: break;
  }
  return image;
}

}  // namespace zarvo
