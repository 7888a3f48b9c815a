#include "gui/QtFileChooser.h"

#include <QFile>
#include <QFileDialog>
#include <QRegularExpression>
#include <utility>

namespace zarvo {

QStringList QtNameFilters(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  static const QRegularExpression trailingPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty() && parts[i + 1].isEmpty()) break;  // the "||" that ends the list
    QString label = parts[i];
    label.remove(trailingPatterns);
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters.append(QStringLiteral("%1 (%2)").arg(label.trimmed(), patterns.trimmed()));
  }
  return filters;
}

std::string CQtFileChooser::ChooseFile(const std::string& filter, const std::string& initialDirectory) {
  QFileDialog dialog(m_Owner, QString(), QFile::decodeName(QByteArray::fromStdString(initialDirectory)));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(QtNameFilters(filter));
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) return {};
  return QFile::encodeName(files.front()).toStdString();
}

std::string CPresetFileChooser::ChooseFile(const std::string& filter, const std::string& initialDirectory) {
  if (m_Preset) return *std::exchange(m_Preset, std::nullopt);
  return m_Next.ChooseFile(filter, initialDirectory);
}

}  // namespace zarvo
