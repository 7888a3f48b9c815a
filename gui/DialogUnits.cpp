#include "gui/DialogUnits.h"

#include <QFont>
#include <QFontMetrics>

namespace zarvo {
namespace {

// value * numerator / denominator, rounded to the nearest integer with halves
// away from zero; the product is taken in 64 bits.
int ScaleRounded(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  const long long rounded = product >= 0 ? (product + half) / denominator : (product - half) / denominator;
  return static_cast<int>(rounded);
}

}  // namespace

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The average over 52 letters, rounded: (letters / 26 + 1) / 2.
  return {(letters / 26 + 1) / 2, metrics.height()};
}

int HorizontalUnitsToPixels(int units, const DialogBaseUnits& base) { return ScaleRounded(units, base.x, 4); }

int VerticalUnitsToPixels(int units, const DialogBaseUnits& base) { return ScaleRounded(units, base.y, 8); }

QRect DialogRectToPixels(const DialogRect& rect, const DialogBaseUnits& base) {
  return {HorizontalUnitsToPixels(rect.x, base), VerticalUnitsToPixels(rect.y, base),
          HorizontalUnitsToPixels(rect.width, base), VerticalUnitsToPixels(rect.height, base)};
}

}  // namespace zarvo
