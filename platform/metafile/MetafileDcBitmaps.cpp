// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Bitmaps and raster operations: a bitmap stretched onto a rectangle, and
// rectangles painted with the brush.
#include "platform/metafile/MetafileDc.h"
#include "platform/metafile/MetafileDcDetail.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace metafile_dc;

namespace {

// The composition for a ternary raster operation's index (its third byte).
// Returns false for operations that draw nothing.
bool RopMode(std::uint32_t rop, bool hasSource, QPainter::CompositionMode* mode, bool* usesSource) {
  *usesSource = hasSource;
  *mode = QPainter::CompositionMode_SourceOver;
  switch ((rop >> 16) & 0xFF) {
    case 0xAA: return false;
    case 0xCC: break;
    case 0x88: *mode = QPainter::RasterOp_SourceAndDestination; break;
    case 0xEE: *mode = QPainter::RasterOp_SourceOrDestination; break;
    case 0x66: *mode = QPainter::RasterOp_SourceXorDestination; break;
    case 0x33: *mode = QPainter::RasterOp_NotSource; break;
    case 0x44: *mode = QPainter::RasterOp_SourceAndNotDestination; break;
    case 0x11: *mode = QPainter::RasterOp_NotSourceAndNotDestination; break;
    case 0xBB: *mode = QPainter::RasterOp_NotSourceOrDestination; break;
    case 0x55: *mode = QPainter::RasterOp_NotDestination; break;
    case 0xF0:
    case 0x00:
    case 0xFF: *usesSource = false; break;
    case 0x5A:
      *mode = QPainter::RasterOp_SourceXorDestination;
      *usesSource = false;
      break;
    default: break;
  }
  return true;
}

// Calls run(x, y, length) for each run of set (or clear) pixels of a mask's rows.
template <typename Run>
void MaskRuns(const QImage& mask, bool set, Run&& run) {
  for (int y = 0; y < mask.height(); ++y) {
    const uchar* row = mask.constScanLine(y);
    const auto bit = [&](int at) { return ((row[at >> 3] >> (7 - (at & 7))) & 1) != 0; };
    int x = 0;
    while (x < mask.width()) {
      if (bit(x) != set) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < mask.width() && bit(x) == set) ++x;
      run(start, y, x - start);
    }
  }
}

// The set pixels of a mask as rectangles one row high, shifted by offset.
QRegion MaskRegion(const QImage& mask, QPoint offset) {
  std::vector<QRect> rects;
  MaskRuns(mask, true, [&](int x, int y, int length) { rects.emplace_back(x + offset.x(), y + offset.y(), length, 1); });
  QRegion region;
  // Rows in order with their runs left to right are the banded form setRects takes.
  region.setRects(rects.data(), static_cast<int>(rects.size()));
  return region;
}

// The source rectangle of image with the pixels that the mask leaves clear
// made transparent; offset places the mask's pixels on the source's.
QImage Masked(const QImage& image, const QRect& src, const QImage& mask, QPoint offset) {
  QImage part = image.copy(src).convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < part.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(part.scanLine(y));
    const int my = src.y() + y - offset.y();
    const uchar* bits = my >= 0 && my < mask.height() ? mask.constScanLine(my) : nullptr;
    for (int x = 0; x < part.width(); ++x) {
      const int mx = src.x() + x - offset.x();
      const bool set = bits && mx >= 0 && mx < mask.width() && ((bits[mx >> 3] >> (7 - (mx & 7))) & 1);
      if (!set) row[x] = 0;
    }
  }
  return part;
}

constexpr std::uint32_t kSourceCopy = 0x00CC0020;

// Whole source pixels, kept within reach of int arithmetic; a file's
// coordinates may be anywhere in 32 bits.
constexpr double kSourceReach = 1 << 29;
QRect SourcePixels(const QRectF& src) {
  return src.normalized().intersected(QRectF(-kSourceReach, -kSourceReach, 2 * kSourceReach, 2 * kSourceReach))
      .toAlignedRect();
}
QPoint MaskOffset(QPointF src, QPointF maskAt) {
  const QPointF offset = src - maskAt;
  return QPoint(static_cast<int>(std::clamp(std::round(offset.x()), -kSourceReach, kSourceReach)),
                static_cast<int>(std::clamp(std::round(offset.y()), -kSourceReach, kSourceReach)));
}

// The source pixels DrawImage copies to mirror them: none when transform
// keeps Qt's scales positive or is more than a scale.
QRect MirroredPart(const QTransform& transform, const QImage& image, const QRectF& src) {
  if (transform.type() > QTransform::TxScale || (transform.m11() >= 0 && transform.m22() >= 0)) return {};
  return SourcePixels(src).intersected(image.rect());
}

// Draws the src rectangle of image through transform. Qt 6.4's scaled blit
// can round one row past a target mirrored top to bottom; when that row is
// all the clip shows, it runs with -1 rows, reading and writing past both
// pictures. Mirroring the pixels here keeps Qt's scales positive.
void DrawImage(QPainter& painter, const QTransform& transform, const QImage& image, const QRectF& src) {
  const QRectF area = src.normalized();
  const bool acrossFlipped = transform.m11() < 0;
  const bool downFlipped = transform.m22() < 0;
  if (transform.type() > QTransform::TxScale || (!acrossFlipped && !downFlipped)) {
    painter.setTransform(transform);
    painter.drawImage(area, image, area);
    return;
  }
  const QRect part = MirroredPart(transform, image, area);
  if (part.isEmpty()) return;
  // From the mirrored copy's pixels to the image's.
  const QTransform fromCopy(acrossFlipped ? -1 : 1, 0, 0, downFlipped ? -1 : 1,
                            acrossFlipped ? part.left() + part.width() : part.left(),
                            downFlipped ? part.top() + part.height() : part.top());
  const QRectF copyArea = fromCopy.inverted().mapRect(area);
  painter.setTransform(fromCopy * transform);
  painter.drawImage(copyArea, image.copy(part).mirrored(acrossFlipped, downFlipped), copyArea);
}

}  // namespace

void MetafileDc::Bitmap(const QRectF& dst, const QImage& image, const QRectF& src, std::uint32_t rop) {
  QPainter::CompositionMode mode;
  bool usesSource;
  if (!RopMode(rop, !image.isNull(), &mode, &usesSource)) return;
  if (!usesSource) {
    PatBlt(dst, rop);
    return;
  }
  if (src.width() == 0 || src.height() == 0 || dst.width() == 0 || dst.height() == 0) return;
  // Map the source rectangle onto the destination, mirroring for negative sizes.
  const double sx = dst.width() / src.width();
  const double sy = dst.height() / src.height();
  const QTransform place(sx, 0, 0, sy, dst.x() - src.x() * sx, dst.y() - src.y() * sy);
  Blit(place, image, src, rop, nullptr);
}

void MetafileDc::Blit(const QTransform& place, const QImage& image, const QRectF& src, std::uint32_t rop,
                      const QRegion* within) {
  QPainter::CompositionMode mode;
  bool usesSource;
  if (!RopMode(rop, !image.isNull(), &mode, &usesSource) || inPath_) return;
  if (within && within->isEmpty()) return;
  // Stretching costs by the pixels it covers, and mirroring by the source
  // pixels it copies twice, once to cut them out and once to mirror them.
  const QPolygonF covered = (place * Total()).map(QPolygonF(src));
  const QRect mirrored = usesSource ? MirroredPart(place * Total() * origin_, image, src) : QRect();
  if (!SpendOnPixels(VisiblePixels(covered) + 2 * std::int64_t{mirrored.width()} * mirrored.height())) return;
  Paint(Canvas::kPicture, [&](QPainter& painter) {
    const QTransform transform = place * Total() * origin_;
    painter.setTransform(transform);
    if (within) painter.setClipRegion(*within, Qt::IntersectClip);
    painter.setCompositionMode(mode);
    if (usesSource) {
      DrawImage(painter, transform, image, src);
      return;
    }
    QBrush brush;
    switch ((rop >> 16) & 0xFF) {
      case 0x00: brush = QBrush(Qt::black); break;
      case 0xFF: brush = QBrush(Qt::white); break;
      default: brush = MakeBrush(state_.brush, transform); break;
    }
    painter.fillRect(src.normalized(), brush);
  });
}

void MetafileDc::MaskedBitmap(const QRectF& dst, const QImage& image, const QRectF& src, const QImage& mask,
                              QPointF maskAt, std::uint32_t rop4) {
  if (src.width() == 0 || src.height() == 0 || dst.width() == 0 || dst.height() == 0 || mask.isNull()) return;
  const double sx = dst.width() / src.width();
  const double sy = dst.height() / src.height();
  const QTransform place(sx, 0, 0, sy, dst.x() - src.x() * sx, dst.y() - src.y() * sy);
  const QPoint offset = MaskOffset(src.topLeft(), maskAt);
  const std::uint32_t foreground = rop4 & 0x00FFFFFF;
  const std::uint32_t background = (rop4 >> 8) & 0x00FF0000;
  if ((foreground >> 16) == 0xCC && (background >> 16) == 0xAA && !image.isNull()) {
    // The common case, a copy through the mask, is a copy of a partly transparent bitmap.
    const QRect whole = SourcePixels(src).intersected(image.rect());
    if (whole.isEmpty() || !SpendOnPixels(std::int64_t{whole.width()} * whole.height())) return;
    Blit(place * QTransform::fromTranslate(whole.x(), whole.y()), Masked(image, whole, mask, offset),
         QRectF(0, 0, whole.width(), whole.height()), kSourceCopy, nullptr);
    return;
  }
  // Other operations clip to the mask's runs, each of which costs about two drawing calls.
  std::int64_t runs = 0;
  MaskRuns(mask, true, [&](int, int, int) { ++runs; });
  if (!SpendOnPixels(std::int64_t{mask.width()} * mask.height() / 8 + runs * 2 * kPixelsPerDraw)) return;
  const QRegion set = MaskRegion(mask, offset);
  const QRegion clear = QRegion(SourcePixels(src)).subtracted(set);
  Blit(place, image, src, foreground, &set);
  Blit(place, image, src, background, &clear);
}

void MetafileDc::ParallelogramBitmap(const QPolygonF& corners, const QImage& image, const QRectF& src,
                                     const QImage& mask, QPointF maskAt) {
  if (corners.size() < 3 || src.width() == 0 || src.height() == 0 || image.isNull()) return;
  // Source x runs along the top edge, source y down the left one.
  const QPointF across = (corners[1] - corners[0]) / src.width();
  const QPointF down = (corners[2] - corners[0]) / src.height();
  const QPointF origin = corners[0] - across * src.x() - down * src.y();
  const QTransform place(across.x(), across.y(), down.x(), down.y(), origin.x(), origin.y());
  if (Determinant(place) == 0) return;
  if (mask.isNull()) {
    Blit(place, image, src, kSourceCopy, nullptr);
    return;
  }
  const QRect whole = SourcePixels(src).intersected(image.rect());
  if (whole.isEmpty() || !SpendOnPixels(std::int64_t{whole.width()} * whole.height())) return;
  Blit(place * QTransform::fromTranslate(whole.x(), whole.y()),
       Masked(image, whole, mask, MaskOffset(src.topLeft(), maskAt)), QRectF(0, 0, whole.width(), whole.height()),
       kSourceCopy, nullptr);
}

void MetafileDc::PatBlt(const QRectF& dst, std::uint32_t rop) {
  QPainter::CompositionMode mode;
  bool usesSource;
  if (!RopMode(rop, false, &mode, &usesSource) || inPath_) return;
  Paint(Canvas::kPicture, [&](QPainter& painter) {
    const QTransform transform = Total() * origin_;
    painter.setTransform(transform);
    QBrush brush;
    switch ((rop >> 16) & 0xFF) {
      case 0x00: brush = QBrush(Qt::black); break;
      case 0xFF: brush = QBrush(Qt::white); break;
      default: brush = MakeBrush(state_.brush, transform); break;
    }
    painter.setCompositionMode(mode);
    painter.fillRect(dst.normalized(), brush);
  });
}
