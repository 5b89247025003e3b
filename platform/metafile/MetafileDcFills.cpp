// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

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
  const auto draws = static_cast<std::size_t>(std::max<std::int64_t>(pixels, 0) / kPixelsPerDraw);
  if (draws_ >= kWorkBudget) return false;
  if (draws >= kWorkBudget - draws_) {
    // Work beyond what is left is not started; the record still counts.
    ++draws_;
    return false;
  }
  draws_ += 1 + draws;
  return true;
}

QRect MetafileDc::DeviceArea() const {
  const QPaintDevice* device = painter_.device();
  return device ? QRect(0, 0, device->width(), device->height()) : QRect();
}

std::int64_t MetafileDc::VisiblePixels(const QPolygonF& picture) const {
  const QRect device = DeviceArea();
  const QRectF bounds = origin_.map(picture).boundingRect();
  if (!std::isfinite(bounds.left()) || !std::isfinite(bounds.right()) || !std::isfinite(bounds.top()) ||
      !std::isfinite(bounds.bottom())) {
    return std::int64_t{device.width()} * device.height();
  }
  const QRectF reach = bounds.intersected(QRectF(device));
  if (reach.isEmpty()) return 0;
  return static_cast<std::int64_t>(std::ceil(reach.width())) * static_cast<std::int64_t>(std::ceil(reach.height()));
}

void MetafileDc::GradientRectangle(QPointF a, QColor colourA, QPointF b, QColor colourB, bool down) {
  if (inPath_) return;
  const QPointF from = Total().map(a);
  const QPointF to = Total().map(b);
  if (!std::isfinite(from.x()) || !std::isfinite(from.y()) || !std::isfinite(to.x()) || !std::isfinite(to.y())) return;
  const QRectF box = QRectF(from, to).normalized();
  if (box.width() < 0.5 || box.height() < 0.5 || !SpendOnPixels(VisiblePixels(QPolygonF(box)))) return;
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
  // Worked out on the device's pixels, not the picture's: the triangle of a
  // huge picture shrunk into a preview costs only the preview's pixels.
  const QPolygonF at = (Total() * origin_).map(corners);
  const QPointF a = at[0];
  const QPointF b = at[1];
  const QPointF c = at[2];
  const double area = (b.x() - a.x()) * (c.y() - a.y()) - (c.x() - a.x()) * (b.y() - a.y());
  if (!std::isfinite(area) || std::abs(area) < 1e-9) return;
  const QRect box = at.boundingRect().intersected(QRectF(DeviceArea())).toAlignedRect();
  if (box.isEmpty() || !SpendOnPixels(std::int64_t{box.width()} * box.height() * 2)) return;
  QImage shaded(box.size(), QImage::Format_ARGB32_Premultiplied);
  if (shaded.isNull()) return;
  shaded.fill(Qt::transparent);
  // Each corner's weight is the share of the area opposite it: a linear
  // function of x and y, worked out along each row.
  struct Weight {
    double dx, dy, at;  // weight = dx * x + dy * y + at
  };
  const auto weight = [&](QPointF p, QPointF q) {
    return Weight{(p.y() - q.y()) / area, (q.x() - p.x()) / area, (p.x() * q.y() - q.x() * p.y()) / area};
  };
  const Weight w[3] = {weight(b, c), weight(c, a), weight(a, b)};
  double channel[3][3];  // red, green, blue of each corner
  for (int i = 0; i < 3; ++i) {
    channel[0][i] = colours[i].red();
    channel[1][i] = colours[i].green();
    channel[2][i] = colours[i].blue();
  }
  for (int y = 0; y < box.height(); ++y) {
    const double py = box.top() + y + 0.5;
    // The columns whose centres lie inside: where all three weights are at least 0.
    double from = 0;
    double to = box.width();
    for (const Weight& e : w) {
      const double rowAt = e.dy * py + e.at + e.dx * (box.left() + 0.5);  // the weight at column 0
      if (e.dx == 0) {
        if (rowAt < -1e-9) to = -1;
      } else if (e.dx > 0) {
        from = std::max(from, std::ceil(-rowAt / e.dx - 1e-9));
      } else {
        to = std::min(to, std::floor(-rowAt / e.dx + 1e-9) + 1);
      }
    }
    if (from >= to) continue;
    auto* row = reinterpret_cast<QRgb*>(shaded.scanLine(y));
    for (auto x = static_cast<int>(from); x < static_cast<int>(to); ++x) {
      const double px = box.left() + x + 0.5;
      double mixed[3] = {0, 0, 0};
      for (int i = 0; i < 3; ++i) {
        const double share = w[i].dx * px + w[i].dy * py + w[i].at;
        for (int k = 0; k < 3; ++k) mixed[k] += share * channel[k][i];
      }
      const auto clamp = [](double v) { return std::clamp(static_cast<int>(v), 0, 255); };
      row[x] = qRgb(clamp(mixed[0]), clamp(mixed[1]), clamp(mixed[2]));
    }
  }
  Paint(Canvas::kPicture, [&](QPainter& painter) {
    painter.setTransform(QTransform());
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(box.topLeft(), shaded);
  });
}

void MetafileDc::FloodFill(QPointF start, QColor colour, bool surface) {
  if (inPath_ || state_.brush.style == kBsNull) return;
  QPaintDevice* device = painter_.device();
  if (!device || device->devType() != QInternal::Image) return;
  const QImage& target = *static_cast<QImage*>(device);
  const QPointF startAt = (Total() * origin_).map(start);
  if (!std::isfinite(startAt.x()) || !std::isfinite(startAt.y())) return;
  const QPoint first(static_cast<int>(std::floor(std::clamp(startAt.x(), -1e9, 1e9))),
                     static_cast<int>(std::floor(std::clamp(startAt.y(), -1e9, 1e9))));
  const QRgb key = colour.rgb() & 0xFFFFFF;
  Paint(Canvas::kPicture, [&](QPainter& painter) {
    painter.setTransform(QTransform());
    // The fill spreads only where drawing can reach: the device, within the
    // clip. The clip is drawn into a mask over its bounds rather than asked
    // for as a region: Qt makes a path clip's region at the path's full
    // size, however far it reaches past the device.
    QRect bounds = DeviceArea();
    if (painter.hasClipping()) bounds = QRectF(bounds).intersected(painter.clipBoundingRect()).toAlignedRect();
    if (!bounds.contains(first)) return;
    const std::int64_t budget = static_cast<std::int64_t>(kWorkBudget - std::min(draws_, kWorkBudget)) * kPixelsPerDraw;
    const std::int64_t cells = std::int64_t{bounds.width()} * bounds.height();
    if (cells > budget) return;
    QImage reach;
    if (painter.hasClipping()) {
      reach = QImage(bounds.size(), QImage::Format_Alpha8);
      reach.fill(0);
      QPainter mask(&reach);
      ClipPainter(mask, origin_ * QTransform::fromTranslate(-bounds.left(), -bounds.top()));
      mask.resetTransform();
      mask.fillRect(reach.rect(), Qt::black);
    }
    const auto width = static_cast<std::size_t>(bounds.width());
    const auto index = [&](int x, int y) {
      return static_cast<std::size_t>(y - bounds.top()) * width + static_cast<std::size_t>(x - bounds.left());
    };
    // 0: out of reach or a stopping pixel, 1: may be filled, 2: filled.
    std::vector<std::uint8_t> cell(static_cast<std::size_t>(cells), 0);
    const bool wide = target.format() == QImage::Format_RGB32 || target.format() == QImage::Format_ARGB32 ||
                      target.format() == QImage::Format_ARGB32_Premultiplied;
    for (int y = bounds.top(); y <= bounds.bottom(); ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(target.constScanLine(y));
      const uchar* inClip = reach.isNull() ? nullptr : reach.constScanLine(y - bounds.top());
      for (int x = bounds.left(); x <= bounds.right(); ++x) {
        if (inClip && inClip[x - bounds.left()] == 0) continue;
        const QRgb argb = wide ? row[x] : target.pixel(x, y);
        // Where nothing is drawn yet, the picture is blank paper.
        const QRgb pixel = qAlpha(argb) == 0 ? 0xFFFFFF : argb & 0xFFFFFF;
        cell[index(x, y)] = surface ? pixel == key : pixel != key;
      }
    }
    SpendOnPixels(cells);
    if (cell[index(first.x(), first.y())] != 1) return;
    // Span by span: fill a row's run, then look for open runs above and below it.
    std::vector<QPoint> pending{first};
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
