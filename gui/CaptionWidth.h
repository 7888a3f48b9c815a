#pragma once
// Message boxes wide enough for their caption. QMessageBox sizes itself by its
// text and leaves the caption only some 50 px beside it, so a box with a short
// text shows "Zarvo v1.02" as "Zar… 1.02".
#include <QFont>

class QMessageBox;
class QString;

namespace zarvo {

// Room the frame takes beside the caption: the icon and the title-bar buttons.
inline constexpr int kCaptionFrameMargin = 120;

// The title bar's font as the platform theme gives it (the application font
// when it gives none).
QFont CaptionFont();
// The width a box needs to show its caption whole: the caption in the title
// bar's font or in the box's own, whichever is wider, and the frame's margin.
int CaptionBoxWidth(const QString& caption, const QFont& boxFont);
// Makes the box at least that wide. Call it last: setIcon and the like build
// the box's layout anew.
void WidenForCaption(QMessageBox& box);

}  // namespace zarvo
