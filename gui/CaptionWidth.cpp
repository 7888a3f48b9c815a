#include "gui/CaptionWidth.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace zarvo {

QFont CaptionFont() { return QApplication::font("QMdiSubWindowTitleBar"); }

int CaptionBoxWidth(const QString& caption, const QFont& boxFont) {
  const int text = std::max(QFontMetrics(CaptionFont()).horizontalAdvance(caption),
                            QFontMetrics(boxFont).horizontalAdvance(caption));
  return text + kCaptionFrameMargin;
}

void WidenForCaption(QMessageBox& box) {
  // QMessageBox fixes its own size from its layout's minimum and overrides a
  // minimum width set on it; a spacer across the bottom of the grid widens
  // that minimum instead.
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  const int width = CaptionBoxWidth(box.windowTitle(), box.font());
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                grid->columnCount());
}

}  // namespace zarvo
