// Clipping: the clip region kept in picture coordinates, combined with
// rectangles, regions and paths as the records ask.
#include "platform/metafile/MetafileDc.h"
#include "platform/metafile/MetafileDcDetail.h"

using namespace metafile_dc;

QPainterPath MetafileDc::Universe() const {
  QPainterPath all;
  all.addRect(QRectF(-kUniverse, -kUniverse, 2 * kUniverse, 2 * kUniverse));
  return all;
}

void MetafileDc::CombineClip(const QPainterPath& area, int mode) {
  std::optional<QPainterPath>& clip = state_.clip;
  const QPainterPath current = clip ? *clip : Universe();
  switch (mode) {
    case gdi::kRgnAnd: clip = current.intersected(area); break;
    case gdi::kRgnOr:
      if (clip) clip = current.united(area);
      break;
    case gdi::kRgnXor: clip = current.subtracted(area).united(area.subtracted(current)); break;
    case gdi::kRgnDiff: clip = current.subtracted(area); break;
    case gdi::kRgnCopy: clip = area; break;
    default: return;
  }
  ApplyClip();
}

void MetafileDc::IntersectClipRect(const QRectF& logical) {
  QPainterPath area;
  area.addPolygon(Total().map(QPolygonF(logical.normalized())));
  area.closeSubpath();
  CombineClip(area, gdi::kRgnAnd);
}

void MetafileDc::ExcludeClipRect(const QRectF& logical) {
  QPainterPath area;
  area.addPolygon(Total().map(QPolygonF(logical.normalized())));
  area.closeSubpath();
  CombineClip(area, gdi::kRgnDiff);
}

void MetafileDc::SelectDeviceClipRegion(const QPainterPath& device, int mode) { CombineClip(base_.map(device), mode); }

void MetafileDc::SelectLogicalClipRegion(const QPainterPath& logical, int mode) {
  CombineClip(Total().map(logical), mode);
}

void MetafileDc::ResetClip() {
  state_.clip.reset();
  ApplyClip();
}

void MetafileDc::OffsetClip(QPointF logical) {
  if (!state_.clip) return;
  const QTransform& t = Total();
  const QPointF by = t.map(logical) - t.map(QPointF());
  state_.clip = state_.clip->translated(by);
  ApplyClip();
}

void MetafileDc::SelectClipPath(int mode) {
  if (inPath_) return;
  const QPainterPath area = path_;
  path_ = QPainterPath();
  CombineClip(area, mode);
}
