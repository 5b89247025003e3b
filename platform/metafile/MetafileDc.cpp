// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The drawing state: the constructor, attributes, mapping modes and saved
// states, and the one way drawing calls reach the painter (Paint in the
// header, PreparePainter and ApplyClip here).
#include "platform/metafile/MetafileDc.h"

#include <QPaintDevice>
#include <algorithm>
#include <cmath>

#include "platform/metafile/MetafileDcDetail.h"

using namespace metafile_dc;

namespace {

bool Finite(const QTransform& t) {
  return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) && std::isfinite(t.m22()) &&
         std::isfinite(t.dx()) && std::isfinite(t.dy());
}

// The painter's drawing is the source and the picture already there the destination. Values 1, 11,
// 13 and 16 have no case, so they paint with plain SourceOver.
QPainter::CompositionMode Rop2Mode(int rop) {
  switch (rop) {
    case 2: return QPainter::RasterOp_NotSourceAndNotDestination;
    case 3: return QPainter::RasterOp_NotSourceAndDestination;
    case 4: return QPainter::RasterOp_NotSource;
    case 5: return QPainter::RasterOp_SourceAndNotDestination;
    case 6: return QPainter::RasterOp_NotDestination;
    case 7: return QPainter::RasterOp_SourceXorDestination;
    case 8: return QPainter::RasterOp_NotSourceOrNotDestination;
    case 9: return QPainter::RasterOp_SourceAndDestination;
    case 10: return QPainter::RasterOp_NotSourceXorDestination;
    case 12: return QPainter::RasterOp_NotSourceOrDestination;
    case 14: return QPainter::RasterOp_SourceOrNotDestination;
    case 15: return QPainter::RasterOp_SourceOrDestination;
    default: return QPainter::CompositionMode_SourceOver;
  }
}

}  // namespace

MetafileDc::MetafileDc(QPainter& painter, const QTransform& base, double pixelsPerMmX, double pixelsPerMmY)
    : painter_(painter), origin_(painter.transform()), base_(base), pixelsPerMmX_(pixelsPerMmX),
      pixelsPerMmY_(pixelsPerMmY) {
  // Paired with the restore in the destructor, so the caller gets its transform, pen, clip and
  // hints back. The painter must outlive this object.
  painter_.save();
  // clipPath() answers in the painter's current coordinates, which are picture coordinates here.
  // It has to be read before any record changes the transform.
  if (painter_.hasClipping()) initialClip_ = painter_.clipPath();
  constexpr double kRegionReach = 32000;
  QPointF centre;
  if (const QPaintDevice* device = painter_.device()) {
    // The device centre is mapped back into picture coordinates. With an identity origin_ and an
    // 800 by 600 device it is (400, 300), so the window starts at (-31600, -31700). Without a
    // device or an inverse, the window is centred on (0, 0).
    bool invertible = false;
    const QTransform toPicture = origin_.inverted(&invertible);
    if (invertible) centre = toPicture.map(QPointF(device->width() / 2.0, device->height() / 2.0));
  }
  regionWindow_ = QRectF(centre.x() - kRegionReach, centre.y() - kRegionReach, 2 * kRegionReach, 2 * kRegionReach);
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

MetafileDc::~MetafileDc() { painter_.restore(); }

// From here on PageTransform takes its scale from the two extents in every mapping mode. A window
// 2000 units wide on a picture 500 pixels wide gives a scale of 0.25.
void MetafileDc::FixViewport(const QRectF& window, const QSizeF& picture) {
  fixedViewport_ = true;
  state_.mapMode = gdi::kMmAnisotropic;
  state_.windowOrg = window.topLeft();
  state_.windowExt = window.size();
  // The player's own viewport is the picture; the file's viewport records
  // replace it, in the picture's pixels.
  state_.viewportOrg = QPointF();
  state_.viewportExt = picture;
  MappingChanged();
}

bool MetafileDc::Exhausted() const { return draws_ >= kWorkBudget; }

// ---- the painter ----

void MetafileDc::PreparePainter() {
  // QTransform products apply the left factor first: logical to picture, then picture to device.
  // setTransform replaces the painter's transform, so origin_ must be part of the product.
  const QTransform transform = Total() * origin_;
  painter_.setTransform(transform);
  painter_.setPen(MakePen(transform, false));
  painter_.setBrush(MakeBrush(state_.brush, transform));
  painter_.setBackground(state_.bkColour);
  painter_.setBackgroundMode(state_.opaqueBk ? Qt::OpaqueMode : Qt::TransparentMode);
  painter_.setCompositionMode(Rop2Mode(state_.rop2));
  painterDirty_ = false;
}

// The clip is set under origin_ alone, then the drawing transform is put back. Without that last
// step later shapes would be placed without the file's mapping, as painterDirty_ is not raised
// here.
void MetafileDc::ApplyClip() {
  clipDirty_ = false;
  // The clip is kept in picture coordinates; the painter's transform stays
  // as it was.
  const QTransform transform = painter_.transform();
  ClipPainter(painter_, origin_);
  painter_.setTransform(transform);
}

// Replaces the painter's clip with the file's, limited by the clip the caller had set, and leaves
// toDevice as the transform. Both clips are in picture coordinates, so toDevice must map from
// those.
void MetafileDc::ClipPainter(QPainter& painter, const QTransform& toDevice) const {
  painter.setTransform(toDevice);
  const auto& clip = state_.clip;
  if (!clip) {
    if (initialClip_) {
      painter.setClipPath(*initialClip_);
    } else {
      painter.setClipping(false);
    }
  } else if (const auto* region = std::get_if<QRegion>(&*clip); region && !initialClip_) {
    painter.setClipRegion(*region);
  } else {
    QPainterPath path;
    if (region) {
      path.addRegion(*region);
    } else {
      path = std::get<QPainterPath>(*clip);
    }
    painter.setClipPath(initialClip_ ? initialClip_->intersected(path) : path);
  }
}

// ---- attributes ----

void MetafileDc::SetBkColour(QColor colour) {
  state_.bkColour = colour;
  painterDirty_ = true;
}

void MetafileDc::SetBkMode(int mode) {
  if (mode != gdi::kTransparent && mode != gdi::kOpaque) return;
  state_.opaqueBk = mode == gdi::kOpaque;
  painterDirty_ = true;
}

// Unknown modes keep the current rule. The painter is not marked dirty because PreparePainter does
// not use the fill rule.
void MetafileDc::SetPolyFillMode(int mode) {
  if (mode == gdi::kAlternate) state_.fillRule = Qt::OddEvenFill;
  if (mode == gdi::kWinding) state_.fillRule = Qt::WindingFill;
}

void MetafileDc::SetRop2(int rop) {
  if (rop < 1 || rop > 16) return;
  state_.rop2 = rop;
  painterDirty_ = true;
}

// ---- mapping ----

void MetafileDc::SetMapMode(int mode) {
  if (mode < gdi::kMmText || mode > gdi::kMmAnisotropic) return;
  State& s = state_;
  const bool scalable = mode == gdi::kMmIsotropic || mode == gdi::kMmAnisotropic;
  if (scalable && s.mapMode != gdi::kMmIsotropic && s.mapMode != gdi::kMmAnisotropic && !fixedViewport_) {
    // Switching to a scalable mode keeps the scale the fixed mode had.
    const QTransform page = PageTransform();
    s.windowExt = QSizeF(1000, 1000);
    s.viewportExt = QSizeF(1000 * page.m11(), 1000 * page.m22());
  }
  s.mapMode = mode;
  MappingChanged();
}

void MetafileDc::SetWindowOrg(QPointF origin) {
  state_.windowOrg = origin;
  MappingChanged();
}

void MetafileDc::SetWindowExt(QSizeF extent) {
  // PageTransform divides by the window extent, so a zero on either axis drops the whole call and
  // the old extent stays.
  if (extent.width() == 0 || extent.height() == 0) return;
  state_.windowExt = extent;
  MappingChanged();
}

void MetafileDc::SetViewportOrg(QPointF origin) {
  state_.viewportOrg = origin;
  MappingChanged();
}

void MetafileDc::SetViewportExt(QSizeF extent) {
  if (extent.width() == 0 || extent.height() == 0) return;
  // Only the scalable modes take a viewport extent.
  if (fixedViewport_ && state_.mapMode != gdi::kMmIsotropic && state_.mapMode != gdi::kMmAnisotropic) return;
  state_.viewportExt = extent;
  MappingChanged();
}

void MetafileDc::OffsetWindowOrg(QPointF by) { SetWindowOrg(state_.windowOrg + by); }

void MetafileDc::OffsetViewportOrg(QPointF by) { SetViewportOrg(state_.viewportOrg + by); }

// A width of 1000 scaled by 3 over 2 becomes 1500. A zero numerator gives a zero extent, which
// SetWindowExt then refuses.
void MetafileDc::ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom) {
  if (xDenom == 0 || yDenom == 0) return;
  SetWindowExt(QSizeF(state_.windowExt.width() * xNum / xDenom, state_.windowExt.height() * yNum / yDenom));
}

void MetafileDc::ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom) {
  if (xDenom == 0 || yDenom == 0) return;
  SetViewportExt(QSizeF(state_.viewportExt.width() * xNum / xDenom, state_.viewportExt.height() * yNum / yDenom));
}

void MetafileDc::SetWorldTransform(const QTransform& world) {
  // The system refuses transforms that cannot be inverted.
  if (!Finite(world) || Determinant(world) == 0) return;
  state_.world = world;
  MappingChanged();
}

void MetafileDc::ModifyWorldTransform(const QTransform& by, int mode) {
  switch (mode) {
    case 1: SetWorldTransform(QTransform()); break;
    // Mode 2 applies the new transform before the current one, mode 3 after it. If the world
    // doubles x and the new transform adds 10, mode 2 gives 2x + 20 and mode 3 gives 2x + 10.
    case 2: SetWorldTransform(by * state_.world); break;
    case 3: SetWorldTransform(state_.world * by); break;
    case 4: SetWorldTransform(by); break;
    default: break;
  }
}

// Finite factors can still overflow when multiplied, so the combined transform is tested, not its
// parts.
bool MetafileDc::MappingFinite() { return Finite(Total()); }

QTransform MetafileDc::PageTransform() const {
  const State& s = state_;
  double sx = 1;
  double sy = 1;
  const QPointF viewportOrg = s.viewportOrg;
  if (fixedViewport_) {
    sx = s.viewportExt.width() / s.windowExt.width();
    sy = s.viewportExt.height() / s.windowExt.height();
  } else {
    // The argument is the size of one logical unit in millimetres. The y scale is negative because
    // these modes count upwards while the picture counts downwards.
    const auto metric = [&](double mm) {
      sx = pixelsPerMmX_ * mm;
      sy = -pixelsPerMmY_ * mm;
    };
    switch (s.mapMode) {
      case gdi::kMmLoMetric: metric(0.1); break;
      case gdi::kMmHiMetric: metric(0.01); break;
      case gdi::kMmLoEnglish: metric(0.254); break;
      case gdi::kMmHiEnglish: metric(0.0254); break;
      case gdi::kMmTwips: metric(25.4 / 1440); break;
      case gdi::kMmIsotropic:
      case gdi::kMmAnisotropic:
        sx = s.viewportExt.width() / s.windowExt.width();
        sy = s.viewportExt.height() / s.windowExt.height();
        break;
      default: break;
    }
  }
  if (s.mapMode == gdi::kMmIsotropic) {
    // Both axes take the smaller scale, keeping their directions.
    const double scale = std::min(std::abs(sx), std::abs(sy));
    sx = std::copysign(scale, sx);
    sy = std::copysign(scale, sy);
  }
  // The offsets put the window origin on the viewport origin. With window x 100, scale 0.5 and
  // viewport x 20 the offset is -30, so 100 maps to 20.
  return QTransform(sx, 0, 0, sy, viewportOrg.x() - s.windowOrg.x() * sx, viewportOrg.y() - s.windowOrg.y() * sy);
}

// Every change to a mapping value in state_ must end here, or Total() keeps returning the old
// product and the painter its old transform.
void MetafileDc::MappingChanged() {
  totalDirty_ = true;
  painterDirty_ = true;
}

const QTransform& MetafileDc::Total() {
  if (totalDirty_) {
    total_ = state_.world * PageTransform() * base_;
    totalDirty_ = false;
  }
  return total_;
}

// ---- saved states ----

void MetafileDc::SaveDc() {
  // Once kMaxSavedStates is reached, further saves are dropped, which bounds the memory a file can
  // claim.
  if (saved_.size() < kMaxSavedStates) saved_.push_back(state_);
}

// Negative values count back from the newest saved state, positive ones number the states from 1.
// With five saved, -2 and 4 both restore the fourth and leave three. Zero or a number out of range
// changes nothing.
void MetafileDc::RestoreDc(int which) {
  std::size_t keep;  // how many saved states remain afterwards
  if (which < 0) {
    // Widened before negating, since the lowest int has no positive counterpart in int.
    const auto back = static_cast<std::size_t>(-static_cast<std::int64_t>(which));
    if (back > saved_.size()) return;
    keep = saved_.size() - back;
  } else {
    const auto number = static_cast<std::size_t>(which);
    if (number == 0 || number > saved_.size()) return;
    keep = number - 1;
  }
  state_ = std::move(saved_[keep]);
  // Drops the restored state and all saved after it, so each can be restored only once.
  saved_.resize(keep);
  MappingChanged();
  clipDirty_ = true;
}

