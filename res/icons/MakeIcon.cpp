// Draws the application icon, a game controller on a blue tile with an
// "update" badge, and writes it as PNG files at the sizes the desktop asks
// for: MakeIcon OUTPUT_DIR writes OUTPUT_DIR/zarvo-update-<size>.png, and
// the same images as OUTPUT_DIR/zarvo-update.ico for the Windows build.
// The artwork is drawn on a 256-unit grid and scaled; the small sizes leave
// out the details that would only blur at a handful of pixels.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QMap>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <QVector>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 24, 32, 48, 256};
// The sizes the .ico carries as bitmaps at 4, 8 and 32 bits per pixel; the
// 256 image goes in as PNG, as a bitmap it would be a quarter megabyte.
constexpr int kBitmapSizes[] = {16, 24, 32, 48};
constexpr int kBitmapDepths[] = {4, 8, 32};
constexpr int kPngSize = 256;

QPainterPath ControllerBody() {
  QPainterPath bar;
  bar.addRoundedRect(QRectF(40, 78, 176, 84), 42, 42);
  QPainterPath leftGrip;
  leftGrip.addEllipse(QRectF(40, 104, 66, 104));
  QPainterPath rightGrip;
  rightGrip.addEllipse(QRectF(150, 104, 66, 104));
  return bar.united(leftGrip).united(rightGrip);
}

void DrawIcon(QPainter& painter, int size) {
  const bool detailed = size >= 32;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 256.0, size / 256.0);

  // Tile.
  QLinearGradient tile(0, 8, 0, 248);
  tile.setColorAt(0, QColor(0x4a, 0x90, 0xd9));
  tile.setColorAt(1, QColor(0x1d, 0x56, 0x96));
  painter.setPen(Qt::NoPen);
  painter.setBrush(tile);
  painter.drawRoundedRect(QRectF(8, 8, 240, 240), 52, 52);

  // Body, with a shadow under it when there is room for one.
  const QPainterPath body = ControllerBody();
  if (detailed) {
    painter.setBrush(QColor(0, 0, 0, 60));
    painter.drawPath(body.translated(0, 8));
  }
  painter.setBrush(QColor(0xf4, 0xf6, 0xf9));
  painter.drawPath(body);

  // Direction pad.
  painter.setBrush(QColor(0x33, 0x3a, 0x45));
  const QPointF pad(86, 118);
  const qreal arm = detailed ? 20 : 24;
  const qreal thick = detailed ? 12 : 16;
  painter.drawRect(QRectF(pad.x() - arm, pad.y() - thick / 2, 2 * arm, thick));
  painter.drawRect(QRectF(pad.x() - thick / 2, pad.y() - arm, thick, 2 * arm));

  // Face buttons.
  const QPointF face(170, 118);
  if (detailed) {
    const QColor colours[] = {QColor(0xe0, 0x4b, 0x4b), QColor(0x3c, 0xb3, 0x71), QColor(0x3d, 0x7e, 0xdb),
                              QColor(0xf0, 0xb4, 0x29)};
    const QPointF offsets[] = {{18, 0}, {0, 18}, {-18, 0}, {0, -18}};
    for (int i = 0; i < 4; ++i) {
      painter.setBrush(colours[i]);
      painter.drawEllipse(face + offsets[i], 9, 9);
    }
  } else {
    painter.setBrush(QColor(0xe0, 0x4b, 0x4b));
    painter.drawEllipse(face, 18, 18);
  }

  // Badge: an upward arrow in a green disc, for "update".
  if (detailed) {
    const QPointF centre(200, 198);
    painter.setBrush(QColor(0xff, 0xff, 0xff));
    painter.drawEllipse(centre, 44, 44);
    painter.setBrush(QColor(0x2e, 0xa0, 0x4f));
    painter.drawEllipse(centre, 38, 38);
    painter.setBrush(Qt::white);
    const QPolygonF arrow({QPointF(200, 170), QPointF(224, 198), QPointF(209, 198), QPointF(209, 224),
                           QPointF(191, 224), QPointF(191, 198), QPointF(176, 198)});
    painter.drawPolygon(arrow);
  }
}

QImage RenderIcon(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  DrawIcon(painter, size);
  return image;
}

// The standard 16 Windows (VGA) colours, in the order of the default palette.
QVector<QRgb> WindowsPalette16() {
  return {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xc0c0c0,
          0x808080, 0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff};
}

// A 6x6x6 colour cube covers the hues evenly; the 40 spare entries go to
// greys, which the cube has only six of and the icon's white body needs.
QVector<QRgb> CubePalette256() {
  QVector<QRgb> palette;
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        palette.append(qRgb(r * 51, g * 51, b * 51));
      }
    }
  }
  for (int i = 1; i <= 40; ++i) {
    const int level = i * 255 / 41;
    palette.append(qRgb(level, level, level));
  }
  return palette;
}

int NearestColour(QRgb colour, const QVector<QRgb>& palette) {
  int best = 0;
  int bestDistance = INT32_MAX;
  for (int i = 0; i < palette.size(); ++i) {
    const int dr = qRed(colour) - qRed(palette[i]);
    const int dg = qGreen(colour) - qGreen(palette[i]);
    const int db = qBlue(colour) - qBlue(palette[i]);
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

// Where the AND mask is set Windows shows the screen XORed with the colour,
// so a clear pixel must carry colour 0 (black in both palettes) to stay
// clear.
bool IsClear(QRgb pixel) {
  return qAlpha(pixel) < 128;
}

void AppendU16(QByteArray& out, int value) {
  out.append(char(value & 0xff));
  out.append(char((value >> 8) & 0xff));
}

void AppendU32(QByteArray& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.append(char((value >> shift) & 0xff));
  }
}

// Rows of a bitmap are padded to whole 32-bit words.
int RowBytes(int width, int bitsPerPixel) {
  return (width * bitsPerPixel + 31) / 32 * 4;
}

// One image of the .ico as a headerless DIB: BITMAPINFOHEADER, palette, the
// colour (XOR) rows and then the transparency (AND) rows, both bottom-up.
QByteArray EncodeBitmap(const QImage& drawn, int bitsPerPixel) {
  // Stored colours are straight, not premultiplied, also in the 32-bit image.
  const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
  const int size = image.width();
  QVector<QRgb> palette;
  if (bitsPerPixel == 4) {
    palette = WindowsPalette16();
  } else if (bitsPerPixel == 8) {
    palette = CubePalette256();
  }
  const int xorRow = RowBytes(size, bitsPerPixel);
  const int andRow = RowBytes(size, 1);

  QByteArray out;
  AppendU32(out, 40);        // biSize
  AppendU32(out, size);      // biWidth
  AppendU32(out, size * 2);  // biHeight counts the XOR and the AND rows
  AppendU16(out, 1);         // biPlanes
  AppendU16(out, bitsPerPixel);
  AppendU32(out, 0);  // biCompression: BI_RGB
  AppendU32(out, (xorRow + andRow) * size);
  AppendU32(out, 0);  // biXPelsPerMeter
  AppendU32(out, 0);  // biYPelsPerMeter
  AppendU32(out, 0);  // biClrUsed: 0 means the whole palette
  AppendU32(out, 0);  // biClrImportant
  for (const QRgb colour : palette) {
    out.append(char(qBlue(colour)));
    out.append(char(qGreen(colour)));
    out.append(char(qRed(colour)));
    out.append(char(0));
  }

  for (int y = size - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    QByteArray row(xorRow, 0);
    for (int x = 0; x < size; ++x) {
      const QRgb pixel = line[x];
      if (bitsPerPixel == 32) {
        row[x * 4] = char(qBlue(pixel));
        row[x * 4 + 1] = char(qGreen(pixel));
        row[x * 4 + 2] = char(qRed(pixel));
        row[x * 4 + 3] = char(qAlpha(pixel));
        continue;
      }
      const int index = IsClear(pixel) ? 0 : NearestColour(pixel, palette);
      if (bitsPerPixel == 8) {
        row[x] = char(index);
      } else {
        // The left pixel of each pair sits in the high nibble.
        row[x / 2] = char(row[x / 2] | (x % 2 == 0 ? index << 4 : index));
      }
    }
    out.append(row);
  }

  // The AND mask marks clear pixels, most significant bit leftmost. The
  // palette images have no alpha and rely on it; the 32-bit one carries it
  // for readers that ignore alpha.
  for (int y = size - 1; y >= 0; --y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    QByteArray row(andRow, 0);
    for (int x = 0; x < size; ++x) {
      if (IsClear(line[x])) {
        row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
      }
    }
    out.append(row);
  }
  return out;
}

QByteArray EncodePng(const QImage& image) {
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

struct IcoImage {
  int size;
  int bitsPerPixel;
  QByteArray data;
};

// ICONDIR, one ICONDIRENTRY per image, then the images in the same order.
QByteArray EncodeIco(const QVector<IcoImage>& images) {
  constexpr int kDirBytes = 6;
  constexpr int kEntryBytes = 16;
  QByteArray out;
  AppendU16(out, 0);  // reserved
  AppendU16(out, 1);  // type: icon
  AppendU16(out, int(images.size()));
  auto offset = std::uint32_t(kDirBytes + kEntryBytes * images.size());
  for (const IcoImage& image : images) {
    // A byte holds sizes up to 255; 0 stands for 256.
    out.append(char(image.size == 256 ? 0 : image.size));  // bWidth
    out.append(char(image.size == 256 ? 0 : image.size));  // bHeight
    out.append(char(image.bitsPerPixel == 4 ? 16 : 0));    // bColorCount, 0 from 256 colours on
    out.append(char(0));                                   // bReserved
    AppendU16(out, 1);                                     // wPlanes
    AppendU16(out, image.bitsPerPixel);
    AppendU32(out, std::uint32_t(image.data.size()));
    AppendU32(out, offset);
    offset += std::uint32_t(image.data.size());
  }
  for (const IcoImage& image : images) {
    out.append(image.data);
  }
  return out;
}

bool WriteFile(const QString& path, const QByteArray& data) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size() &&
         file.flush();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const QDir output(QString::fromLocal8Bit(argv[1]));
  if (!output.exists() && !QDir().mkpath(output.path())) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  QMap<int, QImage> drawn;
  for (const int size : kSizes) {
    const QImage image = RenderIcon(size);
    drawn.insert(size, image);
    const QString path = output.filePath(QStringLiteral("zarvo-update-%1.png").arg(size));
    if (!image.save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }

  QVector<IcoImage> images;
  for (const int size : kBitmapSizes) {
    for (const int depth : kBitmapDepths) {
      images.append({size, depth, EncodeBitmap(drawn[size], depth)});
    }
  }
  const QByteArray png = EncodePng(drawn[kPngSize]);
  if (png.isEmpty()) {
    std::fprintf(stderr, "cannot encode the %d-pixel image as PNG\n", kPngSize);
    return 1;
  }
  images.append({kPngSize, 32, png});
  const QString icoPath = output.filePath(QStringLiteral("zarvo-update.ico"));
  if (!WriteFile(icoPath, EncodeIco(images))) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(icoPath));
    return 1;
  }
  return 0;
}
