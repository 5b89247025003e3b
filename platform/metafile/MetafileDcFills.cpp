// Fills worked out pixel by pixel: shaded rectangles and triangles, and
// flood fills over what is already drawn.
#include <QPaintDevice>
#include <QLinearGradient>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/metafile/MetafileDc.h"
#include "platform/metafile/MetafileDcDetail.h"

using namespace metafile_dc;

bool MetafileDc::SpendOnPixels(std::int64_t pixels) {
  return SpendOnClip(static_cast<std::size_t>(std::max<std::int64_t>(pixels, 0) / kPixelsPerDraw));
}

QRect MetafileDc::DeviceArea() const {
  const QPaintDevice* device = painter_.device();
  return device ? QRect(0, 0, device->width(), device->height()) : QRect();
}

void MetafileDc::GradientRectangle(QPointF a, QColor colourA, QPointF b, QColor colourB, bool down) {
  if (inPath_) return;
  const QPointF from = Total().map(a);
  const QPointF to = Total().map(b);
  const QRectF box = QRectF(from, to).normalized();
  if (box.width() < 0.5 || box.height() < 0.5) return;
  Paint(Canvas::kPicture, [&](QPainter& painter) {
    // Half a pixel on, so that the first pixel's centre takes colour a exactly.
    const QPointF half(0.5, 0.5);
    QLinearGradient shade(down ? QPointF(0, from.y()) + half : QPointF(from.x(), 0) + half,
                          down ? QPointF(0, to.y()) + half : QPointF(to.x(), 0) + half);
    shade.setColorAt(0, colourA);
    shade.setColorAt(1, colourB);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(box, QBrush(shade));
  });
}

void MetafileDc::GradientTriangle(const QPolygonF& corners, const QColor (&colours)[3]) {
  if (inPath_ || corners.size() != 3) return;
  const QPolygonF at = Total().map(corners);
  const QPointF a = at[0];
  const QPointF b = at[1];
  const QPointF c = at[2];
  const double area = (b.x() - a.x()) * (c.y() - a.y()) - (c.x() - a.x()) * (b.y() - a.y());
  if (!std::isfinite(area) || std::abs(area) < 1e-9) return;
  bool invertible = false;
  const QTransform toPicture = origin_.inverted(&invertible);
  if (!invertible) return;
  const QRectF visible = toPicture.mapRect(QRectF(DeviceArea()));
  const QRect box = at.boundingRect().intersected(visible).toAlignedRect();
  if (box.isEmpty() || !SpendOnPixels(std::int64_t{box.width()} * box.height())) return;
  QImage shaded(box.size(), QImage::Format_ARGB32_Premultiplied);
  if (shaded.isNull()) return;
  shaded.fill(Qt::transparent);
  for (int y = 0; y < box.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(shaded.scanLine(y));
    const double py = box.top() + y + 0.5;
    for (int x = 0; x < box.width(); ++x) {
      const double px = box.left() + x + 0.5;
      // Each corner's weight is the share of the area opposite it.
      const double wa = ((b.x() - px) * (c.y() - py) - (c.x() - px) * (b.y() - py)) / area;
      const double wb = ((c.x() - px) * (a.y() - py) - (a.x() - px) * (c.y() - py)) / area;
      const double wc = 1 - wa - wb;
      constexpr double kEdge = -1e-9;
      if (wa < kEdge || wb < kEdge || wc < kEdge) continue;
      const auto mix = [&](int (QColor::*channel)() const) {
        const double v = wa * (colours[0].*channel)() + wb * (colours[1].*channel)() + wc * (colours[2].*channel)();
        return std::clamp(static_cast<int>(v), 0, 255);
      };
      row[x] = qRgb(mix(&QColor::red), mix(&QColor::green), mix(&QColor::blue));
    }
  }
  Paint(Canvas::kPicture, [&](QPainter& painter) {
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(box.topLeft(), shaded);
  });
}

void MetafileDc::FloodFill(QPointF start, QColor colour, bool surface) {
  if (inPath_ || state_.brush.style == kBsNull) return;
  QPaintDevice* device = painter_.device();
  if (!device || device->devType() != QInternal::Image) return;
  const QImage& target = *static_cast<QImage*>(device);
  const QPointF seedAt = (Total() * origin_).map(start);
  if (!std::isfinite(seedAt.x()) || !std::isfinite(seedAt.y())) return;
  const QPoint seed(static_cast<int>(std::floor(std::clamp(seedAt.x(), -1e9, 1e9))),
                    static_cast<int>(std::floor(std::clamp(seedAt.y(), -1e9, 1e9))));
  const QRgb key = colour.rgb() & 0xFFFFFF;
  Paint(Canvas::kPicture, [&](QPainter& painter) {
    painter.setTransform(QTransform());
    // The fill spreads only where drawing can reach: the device, within the clip.
    const QRegion reach = painter.hasClipping() ? painter.clipRegion().intersected(DeviceArea()) : QRegion(DeviceArea());
    const QRect bounds = reach.boundingRect();
    if (!reach.contains(seed)) return;
    const std::int64_t budget = static_cast<std::int64_t>(kWorkBudget - std::min(draws_, kWorkBudget)) * kPixelsPerDraw;
    const std::int64_t cells = std::int64_t{bounds.width()} * bounds.height();
    if (cells > budget) return;
    const auto width = static_cast<std::size_t>(bounds.width());
    // 0: out of reach or a stopping pixel, 1: may be filled, 2: filled.
    std::vector<std::uint8_t> cell(static_cast<std::size_t>(cells), 0);
    for (const QRect& rect : reach) {
      for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(target.constScanLine(y));
        const bool wide = target.format() == QImage::Format_RGB32 || target.format() == QImage::Format_ARGB32 ||
                          target.format() == QImage::Format_ARGB32_Premultiplied;
        for (int x = rect.left(); x <= rect.right(); ++x) {
          const QRgb pixel = (wide ? row[x] : target.pixel(x, y)) & 0xFFFFFF;
          const bool open = surface ? pixel == key : pixel != key;
          cell[static_cast<std::size_t>(y - bounds.top()) * width + static_cast<std::size_t>(x - bounds.left())] = open;
        }
      }
    }
    SpendOnPixels(cells);
    const auto index = [&](int x, int y) {
      return static_cast<std::size_t>(y - bounds.top()) * width + static_cast<std::size_t>(x - bounds.left());
    };
    if (cell[index(seed.x(), seed.y())] != 1) return;
    // Span by span: fill a row's run, then look for open runs above and below it.
    std::vector<QPoint> pending{seed};
    while (!pending.empty()) {
      const QPoint p = pending.back();
      pending.pop_back();
      if (cell[index(p.x(), p.y())] != 1) continue;
      int left = p.x();
      int right = p.x();
      while (left > bounds.left() && cell[index(left - 1, p.y())] == 1) --left;
      while (right < bounds.right() && cell[index(right + 1, p.y())] == 1) ++right;
      for (int x = left; x <= right; ++x) cell[index(x, p.y())] = 2;
      for (const int y : {p.y() - 1, p.y() + 1}) {
        if (y < bounds.top() || y > bounds.bottom()) continue;
        for (int x = left; x <= right; ++x) {
          if (cell[index(x, y)] == 1 && (x == left || cell[index(x - 1, y)] != 1)) pending.emplace_back(x, y);
        }
      }
    }
    std::vector<QRect> runs;
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
      for (int x = bounds.left(); x <= bounds.right();) {
        if (cell[index(x, y)] != 2) {
          ++x;
          continue;
        }
        const int from = x;
        while (x <= bounds.right() && cell[index(x, y)] == 2) ++x;
        runs.emplace_back(from, y, x - from, 1);
      }
    }
    QRegion filled;
    filled.setRects(runs.data(), static_cast<int>(runs.size()));
    painter.setClipRegion(filled, Qt::IntersectClip);
    painter.setPen(Qt::NoPen);
    painter.fillRect(filled.boundingRect(), MakeBrush(state_.brush, QTransform()));
  });
}
