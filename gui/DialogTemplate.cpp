#include <QFontDatabase>
#include <QStringList>

#include "gui/DialogTemplate.h"

namespace zarvo {

QFont DialogFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  const QStringList families = QFontDatabase::families();
  for (const QString& name : {QStringLiteral("SimSun"), QStringLiteral("宋体")}) {
    if (families.contains(name, Qt::CaseInsensitive)) {
      font = QFont(name);
      break;
    }
  }
  // Otherwise the system's default family; the font fallback finds the
  // Chinese glyphs of the message texts in whichever font has them.
  font.setPointSize(kDialogFontPoints);
  font.setWeight(QFont::Normal);
  font.setItalic(false);
  return font;
}

}  // namespace zarvo
