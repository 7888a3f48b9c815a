/*
 * Turns the dialog's window calls into calls on the page's script object, passing text as UTF-8
 * pointers and flags as 0 or 1. The plain setters return as soon as the script does. The boxes
 * take two steps: the script opens one and returns its number, then the page loop waits until the
 * script reports that number closed. A question needs a third call to fetch its answer.
 */
#include "web/PageWindow.h"

#include <emscripten.h>

namespace zarvo {
namespace {

EM_JS(void, PageSetProgress, (int position), { Module.zarvoUi.setProgress(position); });
EM_JS(void, PageEnableButton, (const char* name, int enabled), {
  Module.zarvoUi.enableButton(UTF8ToString(name), !!enabled);
});
EM_JS(void, PageShowSuccess, (int shown), { Module.zarvoUi.showSuccess(!!shown); });
// UTF8ToString builds a script string during the call, so the pointers need to stay valid only
// until it returns.
EM_JS(void, PageSetField, (const char* name, const char* text), {
  Module.zarvoUi.setField(UTF8ToString(name), UTF8ToString(text));
});
EM_JS(void, PageSetTitle, (const char* title), { Module.zarvoUi.setTitle(UTF8ToString(title)); });
EM_JS(void, PageSetStatus, (const char* text), { Module.zarvoUi.setStatus(UTF8ToString(text)); });
// The box's number, for PageBoxOpen.
EM_JS(int, PageMessageBox, (const char* text, const char* caption, int failure, const char* details), {
  return Module.zarvoUi.messageBox(UTF8ToString(text), UTF8ToString(caption), !!failure, UTF8ToString(details));
});
EM_JS(int, PageBoxOpen, (int box), { return Module.zarvoUi.boxOpen(box) ? 1 : 0; });
// A box with "Yes" and "No"; its number, for PageBoxOpen and PageBoxAnswer.
EM_JS(int, PageQuestion, (const char* text, const char* caption), {
  return Module.zarvoUi.question(UTF8ToString(text), UTF8ToString(caption));
});
EM_JS(int, PageBoxAnswer, (int box), { return Module.zarvoUi.answer(box) ? 1 : 0; });
EM_JS(void, PageWaitCursor, (int shown), { Module.zarvoUi.waitCursor(!!shown); });
EM_JS(void, PageCloseMessageBox, (), { Module.zarvoUi.closeMessageBox(); });

// These names are keys shared with the page's script, so a change here needs the same change
// there.
const char* FieldName(Edit edit) {
  switch (edit) {
    case Edit::FileName: return "fileName";
    case Edit::Crc: return "crc";
    case Edit::ImageVersion: return "imageVersion";
    case Edit::DeviceVersion: return "deviceVersion";
  }
  // Reached only by a value outside the four cases; the script then gets an empty name.
  return "";
}

}  // namespace

void CPageWindow::SetProgress(int position) { PageSetProgress(position); }
void CPageWindow::EnableButton(Button button, bool enabled) {
  // Every button other than Update is sent as "open", so a third button would need its own case
  // here.
  PageEnableButton(button == Button::Update ? "update" : "open", enabled ? 1 : 0);
}
void CPageWindow::ShowSuccessLabel(bool shown) { PageShowSuccess(shown ? 1 : 0); }
void CPageWindow::SetEditText(Edit edit, const std::string& text) { PageSetField(FieldName(edit), text.c_str()); }
void CPageWindow::SetTitle(const std::string& title) { PageSetTitle(title.c_str()); }
void CPageWindow::SetStatusText(const std::string& text) { PageSetStatus(text.c_str()); }
void CPageWindow::MessageBox(const std::string& text, const std::string& caption) { ShowBox(text, caption, false, {}); }
void CPageWindow::FailureBox(const std::string& text, const std::string& caption, const std::string& details) {
  ShowBox(text, caption, true, details);
}

void CPageWindow::ShowBox(const std::string& text, const std::string& caption, bool failure,
                          const std::string& details) {
  const int box = PageMessageBox(text.c_str(), caption.c_str(), failure ? 1 : 0, details.c_str());
  // Posted calls run during this wait and may open another box, so the test asks about this box's
  // own number.
  m_Loop.WaitWhile([box] { return PageBoxOpen(box) != 0; });
}
bool CPageWindow::AskYesNo(const std::string& text, const std::string& caption) {
  const int box = PageQuestion(text.c_str(), caption.c_str());
  m_Loop.WaitWhile([box] { return PageBoxOpen(box) != 0; });
  // Read only after the wait, once the box is no longer open; an answer the script gives as false
  // or undefined counts as No.
  return PageBoxAnswer(box) != 0;
}

void CPageWindow::ShowWaitCursor(bool shown) { PageWaitCursor(shown ? 1 : 0); }
void CPageWindow::CloseMessageBox() { PageCloseMessageBox(); }

}  // namespace zarvo
