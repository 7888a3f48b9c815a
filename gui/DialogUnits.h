#pragma once
// Dialog units: the template's coordinates, which scale with the dialog font.
// One horizontal unit is a quarter of the font's average character width, one
// vertical unit an eighth of its height.
#include <QRect>

#include "ui/DialogTemplate.h"

class QFont;

namespace zarvo {

struct DialogBaseUnits {
  int x = 0;  // average character width in pixels
  int y = 0;  // character height in pixels
};

// The base units of a font: the average width of the 52 Latin letters,
// rounded to the nearest pixel, and the font's height.
DialogBaseUnits BaseUnitsOf(const QFont& font);

// One coordinate in dialog units to pixels, rounded to the nearest pixel
// (halves away from zero).
int HorizontalUnitsToPixels(int units, const DialogBaseUnits& base);
int VerticalUnitsToPixels(int units, const DialogBaseUnits& base);
QRect DialogRectToPixels(const DialogRect& rect, const DialogBaseUnits& base);

}  // namespace zarvo
