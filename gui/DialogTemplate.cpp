#include <QFontDatabase>
#include <QStringList>

#include "gui/DialogTemplate.h"

namespace zarvo {

QString ChooseDialogFontFamily(const QStringList& installed, const QStringList& simplifiedChinese,
                               const QString& systemFamily) {
  for (const QString& name : {QStringLiteral("SimSun"), QString::fromUtf8(kDialogFontFace)}) {
    if (installed.contains(name, Qt::CaseInsensitive)) return name;
  }
  // The message texts are Chinese: the system's own family only if it can
  // show them, else the first family that can, and the system's family only
  // when none can.
  if (simplifiedChinese.contains(systemFamily, Qt::CaseInsensitive)) return systemFamily;
  if (!simplifiedChinese.isEmpty()) return simplifiedChinese.front();
  return systemFamily;
}

QFont DialogFont() {
  const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  QStringList simplifiedChinese;
  // Private families are the platform's own UI fonts, not to be asked for by name.
  for (const QString& family : QFontDatabase::families(QFontDatabase::SimplifiedChinese)) {
    if (!QFontDatabase::isPrivateFamily(family)) simplifiedChinese << family;
  }
  const QString family = ChooseDialogFontFamily(QFontDatabase::families(), simplifiedChinese, system.family());
  QFont font = family == system.family() ? system : QFont(family);
  font.setPointSize(kDialogFontPoints);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

}  // namespace zarvo
