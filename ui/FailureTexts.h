#pragma once
// The reasons a run can fail, in the user's language, for the message box
// that ends a failed run; and the message for a controller the user may not
// open. Same language rule as LoadUiText.
#include <string>

namespace zarvo {

enum class FailureReason {
  ImageShortFile,
  ImageEmpty,
  ImageSizeMismatch,
  ImageNotUfw,
  ImageNotLoader,
  ImageWrongProduct,
  ImageLayoutUnfit,
  ImageEraseMismatch,
  FileProblem,
  FileChanged,
  NoAnswer,
  ControllerRefused,
  BadAnswer,
  VerifyFailed,
  Gone,
  NotReturned,
  ControllerUnavailable,
  Busy,
  BrokeOff,
};
// The last reason: the table of their texts is sized from it, so a reason
// added after it with its text does not build until this names it.
constexpr FailureReason kLastFailureReason = FailureReason::BrokeOff;

// What the controller's version box shows while another program holds it.
std::string LoadBusyText();

// One short sentence.
std::string LoadFailureReason(FailureReason reason);

// How to get a controller out of its loader: text 16 of the string table,
// in the user's language.
std::string LoadResetHint();

// The whole text of the box: text 7, the reason, and the reset hint when the
// controller is known to be in its loader.
std::string FailureMessage(FailureReason reason, bool leftInLoader);

// A known controller is attached at path but cannot be opened. With a udev
// rule, the message names it and the commands that make udev read it.
std::string AccessDeniedMessage(const std::string& path, const std::string& udevRule);

}  // namespace zarvo
