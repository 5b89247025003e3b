// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Clipping: the clip kept in picture coordinates, combined with rectangles,
// regions and paths as the records ask. The painter gets it before the next
// drawing call, so that records that only clip cost no painting.
#include <algorithm>
#include <cmath>

#include "platform/metafile/MetafileDc.h"
#include "platform/metafile/MetafileDcDetail.h"

using namespace metafile_dc;

namespace {

// Clip work counts as one drawing call per this many rectangles of a
// region, or path elements: path operations cost far more.
constexpr std::size_t kRectsPerDraw = 256;
constexpr std::size_t kPathElementsPerDraw = 8;
// Paths combine as paths only up to this many elements together, since
// their operations take time growing faster than their size; larger ones
// become regions first, as every clip is on the system.
constexpr int kMaxClipPathElements = 2000;

using Area = std::variant<QRegion, QPainterPath>;

// The pixels whose centres lie inside r, as the painter fills a path.
QRect PixelRect(const QRectF& r) {
  const auto edge = [](double v) {
    return static_cast<int>(std::ceil(std::clamp(v, -kUniverse, kUniverse) - 0.5));
  };
  if (!std::isfinite(r.left()) || !std::isfinite(r.top()) || !std::isfinite(r.right()) ||
      !std::isfinite(r.bottom())) {
    return {};
  }
  const int left = edge(r.left());
  const int top = edge(r.top());
  const int right = edge(r.right());
  const int bottom = edge(r.bottom());
  if (right <= left || bottom <= top) return {};
  return QRect(left, top, right - left, bottom - top);
}

// The union of many rectangles, merged in pairs so that it takes n log n
// steps rather than n squared.
QRegion UniteAll(std::vector<QRegion> parts) {
  if (parts.empty()) return {};
  while (parts.size() > 1) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < parts.size(); i += 2) {
      parts[kept++] = i + 1 < parts.size() ? parts[i].united(parts[i + 1]) : parts[i];
    }
    parts.resize(kept);
  }
  return parts.front();
}

// The pixels a path fills inside `window`, as the painter fills it without
// anti-aliasing (to the nearest pixel corner).
QRegion AsRegion(const Area& area, const QRectF& window) {
  if (const auto* region = std::get_if<QRegion>(&area)) return *region;
  const QPainterPath& path = std::get<QPainterPath>(area);
  QPolygonF polygon = path.toFillPolygon();
  for (QPointF& p : polygon) {
    p = QPointF(std::clamp(p.x(), window.left(), window.right()), std::clamp(p.y(), window.top(), window.bottom()));
  }
  return QRegion(polygon.toPolygon(), path.fillRule());
}

QPainterPath AsPath(const Area& area) {
  if (const auto* path = std::get_if<QPainterPath>(&area)) return *path;
  QPainterPath path;
  path.addRegion(std::get<QRegion>(area));
  return path;
}

// Path elements the area makes as a path.
int PathSize(const Area& area) {
  if (const auto* region = std::get_if<QRegion>(&area)) return 5 * region->rectCount();
  return std::get<QPainterPath>(area).elementCount();
}

QRegion Universe() {
  const int side = static_cast<int>(kUniverse);
  return QRegion(-side, -side, 2 * side, 2 * side);
}

}  // namespace

bool MetafileDc::SpendOnClip(std::size_t draws) {
  if (draws_ >= kWorkBudget) return false;
  draws_ += 1 + draws;
  return true;
}

std::variant<QRegion, QPainterPath> MetafileDc::ClipArea(const std::vector<QRectF>& rects,
                                                         const QTransform& toPicture) {
  if (toPicture.m12() == 0 && toPicture.m21() == 0) {
    std::vector<QRegion> parts;
    parts.reserve(rects.size());
    for (const QRectF& r : rects) {
      const QRect pixels = PixelRect(toPicture.mapRect(r.normalized()));
      if (!pixels.isEmpty()) parts.emplace_back(pixels);
    }
    return UniteAll(std::move(parts));
  }
  QPainterPath area;
  area.setFillRule(Qt::WindingFill);
  for (const QRectF& r : rects) {
    area.addPolygon(toPicture.map(QPolygonF(r.normalized())));
    area.closeSubpath();
  }
  return area;
}

void MetafileDc::CombineClip(const Area& area, int mode) {
  if (mode < gdi::kRgnAnd || mode > gdi::kRgnCopy || draws_ >= kWorkBudget) return;
  auto& clip = state_.clip;
  if (mode == gdi::kRgnCopy) {
    clip = area;
    clipDirty_ = true;
    return;
  }
  if (mode == gdi::kRgnOr && !clip) return;  // everything stays everything
  const bool regions = std::holds_alternative<QRegion>(area) && (!clip || std::holds_alternative<QRegion>(*clip));
  const int pathSize = PathSize(area) + (clip ? PathSize(*clip) : 5);
  if (regions || pathSize > kMaxClipPathElements) {
    const QRegion current = clip ? AsRegion(*clip, regionWindow_) : Universe();
    const QRegion other = AsRegion(area, regionWindow_);
    SpendOnClip(static_cast<std::size_t>(current.rectCount() + other.rectCount()) / kRectsPerDraw);
    switch (mode) {
      case gdi::kRgnAnd: clip = current.intersected(other); break;
      case gdi::kRgnOr: clip = current.united(other); break;
      case gdi::kRgnXor: clip = current.xored(other); break;
      default: clip = current.subtracted(other); break;
    }
  } else {
    QPainterPath current;
    if (clip) {
      current = AsPath(*clip);
    } else {
      current.addRegion(Universe());
    }
    const QPainterPath other = AsPath(area);
    SpendOnClip(static_cast<std::size_t>(pathSize) / kPathElementsPerDraw);
    switch (mode) {
      case gdi::kRgnAnd: clip = current.intersected(other); break;
      case gdi::kRgnOr: clip = current.united(other); break;
      case gdi::kRgnXor: clip = current.subtracted(other).united(other.subtracted(current)); break;
      default: clip = current.subtracted(other); break;
    }
  }
  clipDirty_ = true;
}

void MetafileDc::IntersectClipRect(const QRectF& logical) { CombineClip(ClipArea({logical}, Total()), gdi::kRgnAnd); }

void MetafileDc::ExcludeClipRect(const QRectF& logical) { CombineClip(ClipArea({logical}, Total()), gdi::kRgnDiff); }

void MetafileDc::SelectDeviceClipRegion(const std::vector<QRectF>& device, int mode) {
  if (!SpendOnClip(device.size() / kRectsPerDraw)) return;
  CombineClip(ClipArea(device, base_), mode);
}

void MetafileDc::SelectLogicalClipRegion(const MetaRegion& logical, int mode) {
  if (!SpendOnClip(logical.rects.size() / kRectsPerDraw)) return;
  CombineClip(ClipArea(logical.rects, Total()), mode);
}

void MetafileDc::ResetClip() {
  state_.clip.reset();
  clipDirty_ = true;
}

void MetafileDc::OffsetClip(QPointF logical) {
  if (!state_.clip) return;
  const QTransform& t = Total();
  const QPointF by = t.map(logical) - t.map(QPointF());
  if (auto* region = std::get_if<QRegion>(&*state_.clip)) {
    // A region moves by whole pixels.
    const QRect moved = PixelRect(QRectF(by, QSizeF(1, 1)));
    *region = region->translated(moved.topLeft());
  } else {
    auto& path = std::get<QPainterPath>(*state_.clip);
    path = path.translated(by);
  }
  clipDirty_ = true;
}

void MetafileDc::SelectClipPath(int mode) {
  if (inPath_) return;
  const QPainterPath area = path_;
  path_ = QPainterPath();
  CombineClip(area, mode);
}
