// Draws the application icon, a game controller on a blue tile with an
// "update" badge, and writes it as PNG files at the sizes the desktop asks
// for: MakeIcon OUTPUT_DIR writes OUTPUT_DIR/zarvo-update-<size>.png.
// The artwork is drawn on a 256-unit grid and scaled; the small sizes leave
// out the details that would only blur at a handful of pixels.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 24, 32, 48, 256};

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
  for (const int size : kSizes) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      DrawIcon(painter, size);
    }
    const QString path = output.filePath(QStringLiteral("zarvo-update-%1.png").arg(size));
    if (!image.save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
