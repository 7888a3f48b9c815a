#pragma once
// The fixed set of operations through which the update logic reaches the user.
// Each returns only when the change has been made; MessageBox returns when the
// user has closed the box. Texts are UTF-8.
#include <string>

namespace zarvo {

enum class Button { Update, Open };
enum class Edit { FileName, Crc, ImageVersion, DeviceVersion };

class IWindowOps {
 public:
  virtual ~IWindowOps() = default;
  virtual void SetProgress(int position) = 0;  // 0..100
  virtual void EnableButton(Button button, bool enabled) = 0;
  virtual void ShowSuccessLabel(bool shown) = 0;
  virtual void SetEditText(Edit edit, const std::string& text) = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
  // A run ended without success: a message box owned by the window, as
  // MessageBox, with `details` (the steps that led to the end, what the
  // controller holds) in a part the user can open. A front end that reports
  // the end itself (the command line) shows none.
  virtual void FailureBox(const std::string& text, const std::string& caption, const std::string& details = {}) {
    MessageBox(details.empty() ? text : text + "\n\n" + details, caption);
  }
  // The status line under the bar: what the run does now, or how it ended.
  // A front end without one (the command line tells the run itself) ignores it.
  virtual void SetStatusText(const std::string& /*text*/) {}
  // A question with "Yes" and "No", owned by the window, "No" the default:
  // true for "Yes", once the user has answered. A front end that cannot ask
  // (the command line, which has --force instead) answers No.
  virtual bool AskYesNo(const std::string& /*text*/, const std::string& /*caption*/) { return false; }
  // The wait cursor while a vendor request waits for its answer; every
  // true is followed by one false.
  virtual void ShowWaitCursor(bool /*shown*/) {}
  // Closes the message box that is open now, if any, as if the user had
  // pressed OK (the instructions to enter the loader, once it has come).
  virtual void CloseMessageBox() {}
  // The status line offers "Why?" beside it while no controller can be
  // updated (none found, or not allowed to open it); the dialog's
  // BlockingFindings says why. A front end without the doctor ignores it.
  virtual void ShowWhyLink(bool /*shown*/) {}
};

// The file-open dialog: returns the chosen path, or an empty text on cancel.
class IFileChooser {
 public:
  virtual ~IFileChooser() = default;
  // filter: label and pattern in the "label|pattern||" form.
  virtual std::string ChooseFile(const std::string& filter, const std::string& initialDirectory) = 0;
};

// For front ends that take the image's path from elsewhere (the command line).
class CNoFileChooser final : public IFileChooser {
 public:
  std::string ChooseFile(const std::string&, const std::string&) override { return {}; }
};

}  // namespace zarvo
