#pragma once
// The file-open dialog: a QFileDialog owned by the window, with the filter
// that the dialog logic builds in the "label|pattern||" form.
#include <QStringList>
#include <optional>
#include <string>

#include "ui/WindowOps.h"

class QWidget;

namespace zarvo {

// "label|pattern|label|pattern||" to Qt's name filters, one "label (patterns)"
// per pair. A label that already ends with its patterns in parentheses
// ("File type(*.dat)") keeps only the words before them; patterns separated
// by ';' become blank-separated.
QStringList QtNameFilters(const std::string& filter);

class CQtFileChooser final : public IFileChooser {
 public:
  explicit CQtFileChooser(QWidget* owner) : m_Owner(owner) {}
  std::string ChooseFile(const std::string& filter, const std::string& initialDirectory) override;

 private:
  QWidget* m_Owner;
};

// Answers the next question with a path given beforehand (the window
// program's FILE argument), and every other one with the chooser behind it.
class CPresetFileChooser final : public IFileChooser {
 public:
  explicit CPresetFileChooser(IFileChooser& next) : m_Next(next) {}
  void Preset(std::optional<std::string> path) { m_Preset = std::move(path); }
  std::string ChooseFile(const std::string& filter, const std::string& initialDirectory) override;

 private:
  IFileChooser& m_Next;
  std::optional<std::string> m_Preset;
};

}  // namespace zarvo
