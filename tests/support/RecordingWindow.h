#pragma once
// Window operations that record what the logic did, for tests. Thread-safe:
// a worker and the test thread both use it.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ui/WindowOps.h"
#include "update/UpdateListener.h"

namespace zarvo::test {

class CRecordingWindow final : public IWindowOps, public IUpdateListener {
 public:
  void SetProgress(int position) override {
    Note("progress " + std::to_string(position), [&] { progress = position; });
    if (onProgress) onProgress(position);
  }
  void EnableButton(Button button, bool enabled) override {
    Note(std::string(enabled ? "enable " : "disable ") + (button == Button::Update ? "Update" : "Open"),
         [&] { (button == Button::Update ? updateEnabled : openEnabled) = enabled; });
  }
  void ShowSuccessLabel(bool shown) override {
    Note(shown ? "show label" : "hide label", [&] { labelShown = shown; });
  }
  void SetEditText(Edit edit, const std::string& text) override {
    Note("text " + std::to_string(static_cast<int>(edit)) + " " + text, [&] { edits[static_cast<int>(edit)] = text; });
  }
  void SetTitle(const std::string& text) override { Note("title " + text, [&] { title = text; }); }
  void MessageBox(const std::string& text, const std::string& caption) override {
    Note("message " + text, [&] {
      messages.push_back(text);
      captions.push_back(caption);
    });
    if (onMessage) onMessage(text);  // what happens while the box is open
  }
  // A failure box is a message box whose details are kept apart.
  void FailureBox(const std::string& text, const std::string& caption, const std::string& detail) override {
    {
      std::lock_guard lock(m_Mutex);
      details.push_back(detail);
    }
    MessageBox(text, caption);
  }
  // Kept apart from the ops: the status line follows every step of a run.
  void SetStatusText(const std::string& text) override {
    std::lock_guard lock(m_Mutex);
    statusLines.push_back(text);
  }
  std::vector<std::string> StatusLines() {
    std::lock_guard lock(m_Mutex);
    return statusLines;
  }
  std::vector<std::string> Details() {
    std::lock_guard lock(m_Mutex);
    return details;
  }
  bool AskYesNo(const std::string& text, const std::string& caption) override {
    Note("question " + text, [&] {
      questions.push_back(text);
      captions.push_back(caption);
    });
    return answerYes;
  }

  void ShowWaitCursor(bool shown) override { Note(shown ? "wait cursor" : "normal cursor", [] {}); }
  void CloseMessageBox() override { Note("close box", [] {}); }

  // Hooks for tests, called outside the lock on the calling thread.
  std::function<void(int)> onProgress;
  std::function<void(const std::string&)> onMessage;
  void OnRunEnded(const RunResult& result) override {
    std::lock_guard lock(m_Mutex);
    results.push_back(result);
    atEnd = {progress, updateEnabled, openEnabled, labelShown};
  }

  std::vector<std::string> Ops() {
    std::lock_guard lock(m_Mutex);
    return ops;
  }
  std::vector<RunResult> Results() {
    std::lock_guard lock(m_Mutex);
    return results;
  }
  void ClearOps() {
    std::lock_guard lock(m_Mutex);
    ops.clear();
    messages.clear();
    questions.clear();
    results.clear();
  }

  // The window as the last run left it, before later device events change it.
  struct Snapshot {
    int progress;
    bool updateEnabled;
    bool openEnabled;
    bool labelShown;
  };
  Snapshot atEnd{};

  // The window as it stands; both buttons start enabled, as in the template.
  int progress = 0;
  bool updateEnabled = true;
  bool openEnabled = true;
  bool labelShown = true;
  std::string edits[4];
  std::string title;
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::vector<std::string> captions;  // of the boxes and the questions
  bool answerYes = false;  // to every question
  std::vector<std::string> statusLines;
  std::vector<std::string> details;  // of the failure boxes

 private:
  template <typename F>
  void Note(std::string op, F apply) {
    std::lock_guard lock(m_Mutex);
    ops.push_back(std::move(op));
    apply();
  }
  std::mutex m_Mutex;
  std::vector<std::string> ops;
  std::vector<RunResult> results;
};

class CFixedChooser final : public IFileChooser {
 public:
  std::string path;
  std::string lastFilter;
  std::function<void()> whileOpen;  // what happens while the user chooses
  std::string ChooseFile(const std::string& filter, const std::string&) override {
    lastFilter = filter;
    if (whileOpen) whileOpen();
    return path;
  }
};

}  // namespace zarvo::test
