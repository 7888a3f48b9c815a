#pragma once
// The dialog template's font as Qt can have it. The template itself is
// ui/DialogTemplate.h.
#include <QString>
#include <QStringList>

#include "ui/DialogTemplate.h"

class QFont;

namespace zarvo {

// 9-point SimSun ("宋体") where the system has it, else a 9-point family that
// covers Simplified Chinese (the system's default family if it does), else
// the system's default font at 9 points. Normal weight, upright.
QFont DialogFont();
// DialogFont's choice of family among the installed ones, the subset that
// covers Simplified Chinese, and the system's default family.
QString ChooseDialogFontFamily(const QStringList& installed, const QStringList& simplifiedChinese,
                               const QString& systemFamily);

}  // namespace zarvo
