/*
 * Builds one icon from a PNG resource per size: 16 loads zarvo-update-16.png.
 */
#include "gui/AppIcon.h"

#include <QString>

namespace zarvo {

QIcon ApplicationIcon() {
  QIcon icon;
  for (const int size : kIconSizes) icon.addFile(QStringLiteral(":/icons/zarvo-update-%1.png").arg(size), QSize(size, size));
  return icon;
}

}  // namespace zarvo
