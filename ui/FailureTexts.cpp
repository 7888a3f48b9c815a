#include "ui/FailureTexts.h"

#include <array>
#include <string_view>

#include "ui/Catalogue.h"
#include "ui/Texts.h"

namespace zarvo {
namespace {

constexpr int kTextFailure = 7;

constexpr std::array<std::string_view, static_cast<std::size_t>(kLastFailureReason) + 1> kReasons{{
    TrMark("The file is too short to be a firmware image."),
    TrMark("The firmware image holds no data."),
    TrMark("The file's size does not match its header: it is damaged or incomplete."),
    TrMark("This controller takes UFW firmware images only."),
    TrMark("This controller does not take UFW firmware images."),
    TrMark("The firmware image is made for another controller."),
    TrMark("The controller's loader cannot take this firmware image."),
    TrMark("The firmware image erases another range than the one it writes."),
    TrMark("The firmware file could not be read."),
    TrMark("The firmware file changed while it was being written."),
    TrMark("The controller stopped answering."),
    TrMark("The controller refused the data."),
    TrMark("The controller gave an unexpected answer."),
    TrMark("The controller's check of the written data failed."),
    TrMark("The controller was unplugged during the update."),
    TrMark("The controller did not come back in its update mode."),
    TrMark("The controller cannot be reached."),
    TrMark("Another program is updating this controller."),
    TrMark("The update broke off on an unexpected error."),
}};
// Every reason up to the last has its text.
static_assert(!kReasons.back().empty());

// The refusals after which the box adds that nothing was written. FileProblem and FileChanged are
// not among them, since a file can also fail once chunks have gone out. A new reason belongs here
// only if it ends a run before the erase.
bool IsImageRefusal(FailureReason reason) {
  return reason == FailureReason::ImageShortFile || reason == FailureReason::ImageEmpty ||
         reason == FailureReason::ImageSizeMismatch || reason == FailureReason::ImageNotUfw ||
         reason == FailureReason::ImageNotLoader || reason == FailureReason::ImageWrongProduct ||
         reason == FailureReason::ImageLayoutUnfit || reason == FailureReason::ImageEraseMismatch;
}

}  // namespace

// The version box is narrow: the whole notice fits it in both languages.
std::string LoadBusyText() { return Tr("in use elsewhere"); }

// What the string table holds as text 16 is English in both languages and
// hard to read; the box says it in the user's language.
std::string LoadResetHint() {
  return Tr("If the controller does not respond, hold START for 8 seconds to reset it, then run the update again.");
}

std::string LoadFailureReason(FailureReason reason) { return Tr(kReasons[static_cast<std::size_t>(reason)]); }

std::string FailureMessage(FailureReason reason, bool leftInLoader) {
  std::string text = LoadUiText(kTextFailure) + "\n\n" + LoadFailureReason(reason);
  if (IsImageRefusal(reason))
    text = Tr("{failure} Nothing was written to the controller.", {{"failure", text}});
  if (leftInLoader) text += "\n\n" + LoadResetHint();
  return text;
}

std::string AccessDeniedMessage(const std::string& path, const std::string& udevRule) {
  if (udevRule.empty())
    return Tr("A controller is attached ({path}), but it cannot be opened: another program may be using it.",
              {{"path", path}});
  return Tr("A controller is attached ({path}), but this user may not open it.\n\nInstall the udev rule {rule} in "
            "/usr/lib/udev/rules.d or /etc/udev/rules.d, reload the rules and plug the controller in again:",
            {{"path", path}, {"rule", udevRule}}) +
         "\n\nsudo udevadm control --reload\nsudo udevadm trigger";
}

}  // namespace zarvo
