#include "platform/metafile/MetafileDc.h"

#include <QFontMetricsF>
#include <QtMath>
#include <algorithm>
#include <cmath>

namespace {

// Beyond this many drawing calls a file is not a picture but a way to keep
// the program busy: the rest is left undrawn.
constexpr std::size_t kMaxDraws = 2'000'000;
// Deeper saved states than this are not kept.
constexpr std::size_t kMaxSavedStates = 1024;
// A path collects at most this many elements.
constexpr int kMaxPathElements = 1'000'000;
// Text larger than this many pixels is drawn at this size: bigger glyphs
// only cost memory in the font cache.
constexpr int kMaxFontPixels = 2000;
// Pens wider than this many pixels are drawn this wide; Qt refuses pens of
// 32768 units or more.
constexpr double kMaxPenPixels = 30'000;
// Dashed lines longer than this many pixels are drawn solid, so that a line
// across the whole coordinate range does not become millions of dashes.
constexpr double kMaxDashedExtent = 100'000;
// The clip region "everything", in picture coordinates.
constexpr double kUniverse = 1e7;

// Pen styles.
constexpr std::uint32_t kPsDash = 1;
constexpr std::uint32_t kPsDot = 2;
constexpr std::uint32_t kPsDashDot = 3;
constexpr std::uint32_t kPsDashDotDot = 4;
constexpr std::uint32_t kPsNull = 5;
constexpr std::uint32_t kPsUserStyle = 7;
constexpr std::uint32_t kPsAlternate = 8;
constexpr std::uint32_t kPsEndCapSquare = 0x100;
constexpr std::uint32_t kPsEndCapFlat = 0x200;
constexpr std::uint32_t kPsJoinBevel = 0x1000;
constexpr std::uint32_t kPsJoinMiter = 0x2000;

// Brush styles and hatches.
constexpr std::uint32_t kBsSolid = 0;
constexpr std::uint32_t kBsNull = 1;
constexpr std::uint32_t kBsHatched = 2;

double Determinant(const QTransform& t) { return t.m11() * t.m22() - t.m12() * t.m21(); }

bool Finite(const QTransform& t) {
  return std::isfinite(t.m11()) && std::isfinite(t.m12()) && std::isfinite(t.m21()) && std::isfinite(t.m22()) &&
         std::isfinite(t.dx()) && std::isfinite(t.dy());
}

MetaBrush SolidBrush(QColor colour) {
  MetaBrush brush;
  brush.colour = colour;
  return brush;
}

MetaPen SolidPen(QColor colour) {
  MetaPen pen;
  pen.colour = colour;
  return pen;
}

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

// The angle Qt's arc functions take for the point where the line from the
// box's centre through p meets the ellipse.
double ArcAngle(const QRectF& box, QPointF p) {
  const QPointF c = box.center();
  return qRadiansToDegrees(std::atan2(-(p.y() - c.y()) / (box.height() / 2), (p.x() - c.x()) / (box.width() / 2)));
}

double Sweep(double from, double to, bool clockwise) {
  double sweep = std::fmod(to - from, 360.0);
  if (clockwise) {
    if (sweep >= 0) sweep -= 360;
  } else if (sweep <= 0) {
    sweep += 360;
  }
  return sweep;
}

}  // namespace

MetafileDc::MetafileDc(QPainter& painter, const QTransform& base, double pixelsPerMmX, double pixelsPerMmY)
    : painter_(painter), origin_(painter.transform()), base_(base), pixelsPerMmX_(pixelsPerMmX),
      pixelsPerMmY_(pixelsPerMmY) {
  painter_.save();
  if (painter_.hasClipping()) initialClip_ = painter_.clipPath();
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
}

MetafileDc::~MetafileDc() { painter_.restore(); }

void MetafileDc::FixViewport(const QRectF& window, const QSizeF& picture) {
  fixedViewport_ = true;
  fixedPicture_ = picture;
  state_.mapMode = gdi::kMmAnisotropic;
  state_.windowOrg = window.topLeft();
  state_.windowExt = window.size();
  MappingChanged();
}

bool MetafileDc::Exhausted() const { return draws_ >= kMaxDraws; }

// ---- objects ----

void MetafileDc::SetObject(std::uint32_t index, MetaObject object) { objects_[index] = std::move(object); }

void MetafileDc::AddObject(MetaObject object, int slotCount) {
  int slot;
  if (!freeSlots_.empty()) {
    slot = freeSlots_.top();
    freeSlots_.pop();
  } else if (nextSlot_ < slotCount) {
    slot = nextSlot_++;
  } else {
    return;  // a full table refuses the object, as the system does
  }
  objects_[static_cast<std::uint32_t>(slot)] = std::move(object);
}

void MetafileDc::SelectObject(std::uint32_t index) {
  if (index & 0x80000000u) {
    SelectStockObject(index & 0x7FFFFFFFu);
    return;
  }
  const MetaObject* object = Object(index);
  if (!object) return;
  if (const auto* pen = std::get_if<MetaPen>(object)) state_.pen = *pen;
  if (const auto* brush = std::get_if<MetaBrush>(object)) state_.brush = *brush;
  if (const auto* font = std::get_if<MetaFont>(object)) state_.font = *font;
  if (const auto* region = std::get_if<MetaRegion>(object)) SelectLogicalClipRegion(region->area, gdi::kRgnCopy);
  painterDirty_ = true;
}

void MetafileDc::SelectStockObject(std::uint32_t which) {
  switch (which) {
    case 0: state_.brush = SolidBrush(Qt::white); break;
    case 1: state_.brush = SolidBrush(QColor(0xC0, 0xC0, 0xC0)); break;
    case 2: state_.brush = SolidBrush(QColor(0x80, 0x80, 0x80)); break;
    case 3: state_.brush = SolidBrush(QColor(0x40, 0x40, 0x40)); break;
    case 4: state_.brush = SolidBrush(Qt::black); break;
    case 5: state_.brush = MetaBrush{kBsNull, Qt::white, 0, {}}; break;
    case 6: state_.pen = SolidPen(Qt::white); break;
    case 7: state_.pen = SolidPen(Qt::black); break;
    case 8: state_.pen = MetaPen{kPsNull, 0, Qt::black, {}}; break;
    case 18: state_.brush = SolidBrush(Qt::white); break;
    case 19: state_.pen = SolidPen(Qt::black); break;
    case 10:
    case 11:
    case 16: state_.font = MetaFont{16, 0, 400, false, false, false, 0, 0x31, QStringLiteral("Monospace")}; break;
    case 12:
    case 13:
    case 14:
    case 17: state_.font = MetaFont{16, 0, 400, false, false, false, 0, 0x22, QString()}; break;
    default: return;
  }
  painterDirty_ = true;
}

void MetafileDc::DeleteObject(std::uint32_t index) {
  const auto found = objects_.find(index);
  if (found == objects_.end()) return;
  objects_.erase(found);
  // Slots handed out by AddObject become free again.
  if (index < static_cast<std::uint32_t>(nextSlot_)) freeSlots_.push(static_cast<int>(index));
}

const MetaObject* MetafileDc::Object(std::uint32_t index) const {
  const auto found = objects_.find(index);
  return found == objects_.end() ? nullptr : &found->second;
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
  if (extent.width() == 0 || extent.height() == 0) return;
  state_.windowExt = extent;
  MappingChanged();
}

void MetafileDc::SetViewportOrg(QPointF origin) {
  if (fixedViewport_) return;
  state_.viewportOrg = origin;
  MappingChanged();
}

void MetafileDc::SetViewportExt(QSizeF extent) {
  if (fixedViewport_ || extent.width() == 0 || extent.height() == 0) return;
  state_.viewportExt = extent;
  MappingChanged();
}

void MetafileDc::OffsetWindowOrg(QPointF by) { SetWindowOrg(state_.windowOrg + by); }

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
    case 2: SetWorldTransform(by * state_.world); break;
    case 3: SetWorldTransform(state_.world * by); break;
    case 4: SetWorldTransform(by); break;
    default: break;
  }
}

QTransform MetafileDc::PageTransform() const {
  const State& s = state_;
  double sx = 1;
  double sy = 1;
  QPointF viewportOrg = s.viewportOrg;
  if (fixedViewport_) {
    sx = fixedPicture_.width() / s.windowExt.width();
    sy = fixedPicture_.height() / s.windowExt.height();
    viewportOrg = QPointF();
  } else {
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
  return QTransform(sx, 0, 0, sy, viewportOrg.x() - s.windowOrg.x() * sx, viewportOrg.y() - s.windowOrg.y() * sy);
}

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
  if (saved_.size() < kMaxSavedStates) saved_.push_back(state_);
}

void MetafileDc::RestoreDc(int which) {
  std::size_t keep;  // how many saved states remain afterwards
  if (which < 0) {
    const auto back = static_cast<std::size_t>(-static_cast<std::int64_t>(which));
    if (back > saved_.size()) return;
    keep = saved_.size() - back;
  } else {
    const auto number = static_cast<std::size_t>(which);
    if (number == 0 || number > saved_.size()) return;
    keep = number - 1;
  }
  state_ = std::move(saved_[keep]);
  saved_.resize(keep);
  MappingChanged();
  ApplyClip();
}

// ---- clipping ----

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

void MetafileDc::ApplyClip() {
  painter_.setTransform(origin_);
  painterDirty_ = true;
  const std::optional<QPainterPath>& clip = state_.clip;
  if (clip) {
    painter_.setClipPath(initialClip_ ? initialClip_->intersected(*clip) : *clip);
  } else if (initialClip_) {
    painter_.setClipPath(*initialClip_);
  } else {
    painter_.setClipping(false);
  }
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

// ---- drawing ----

QPen MetafileDc::MakePen(const QTransform& painterTransform, bool widthInPixels) const {
  const MetaPen& pen = state_.pen;
  const std::uint32_t kind = pen.style & 0xF;
  if (kind == kPsNull || state_.rop2 == 11) return Qt::NoPen;
  QColor colour = pen.colour;
  if (state_.rop2 == 1) colour = Qt::black;
  if (state_.rop2 == 16) colour = Qt::white;
  QPen result(colour);
  const double scale = std::sqrt(std::abs(Determinant(painterTransform)));
  const double pixels = pen.width * scale;
  double width = 0;  // Qt's one-pixel cosmetic pen
  if (pixels > 1.5) width = std::min(pixels, kMaxPenPixels) / (widthInPixels ? 1.0 : scale);
  result.setWidthF(width);
  switch (pen.style & 0xF00) {
    case kPsEndCapSquare: result.setCapStyle(Qt::SquareCap); break;
    case kPsEndCapFlat: result.setCapStyle(Qt::FlatCap); break;
    default: result.setCapStyle(width > 0 ? Qt::RoundCap : Qt::FlatCap); break;
  }
  switch (pen.style & 0xF000) {
    case kPsJoinBevel: result.setJoinStyle(Qt::BevelJoin); break;
    case kPsJoinMiter: result.setJoinStyle(Qt::MiterJoin); break;
    default: result.setJoinStyle(Qt::RoundJoin); break;
  }
  // Dash lengths in units of the pen's width, as Qt takes them.
  switch (kind) {
    case kPsDash: result.setDashPattern({18, 6}); break;
    case kPsDot: result.setDashPattern({3, 3}); break;
    case kPsDashDot: result.setDashPattern({9, 6, 3, 6}); break;
    case kPsDashDotDot: result.setDashPattern({9, 3, 3, 3, 3, 3}); break;
    case kPsAlternate: result.setDashPattern({1, 1}); break;
    case kPsUserStyle: {
      QList<qreal> dashes;
      const double unit = pen.width > 0 ? pen.width : 1;
      for (const qreal length : pen.dashes) dashes.append(std::max(length / unit, 0.1));
      if (dashes.size() % 2) dashes.append(dashes.back());
      if (!dashes.isEmpty()) result.setDashPattern(dashes);
      break;
    }
    default: break;
  }
  return result;
}

QBrush MetafileDc::MakeBrush(const MetaBrush& brush, const QTransform& painterTransform) const {
  switch (brush.style) {
    case kBsSolid: return QBrush(brush.colour);
    case kBsNull: return Qt::NoBrush;
    case kBsHatched: {
      static constexpr Qt::BrushStyle kHatches[] = {Qt::HorPattern,  Qt::VerPattern,   Qt::FDiagPattern,
                                                    Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
      return QBrush(brush.colour, brush.hatch < 6 ? kHatches[brush.hatch] : Qt::SolidPattern);
    }
    default: {
      if (brush.pattern.isNull()) return QBrush(brush.colour);
      QBrush texture(brush.pattern);
      // Patterns stay aligned to the picture's pixels, unscaled.
      bool invertible = false;
      const QTransform inverse = painterTransform.inverted(&invertible);
      if (invertible) texture.setTransform(inverse);
      return texture;
    }
  }
}

void MetafileDc::PreparePainter() {
  const QTransform transform = Total() * origin_;
  painter_.setTransform(transform);
  QPen pen = MakePen(transform, false);
  QBrush brush = MakeBrush(state_.brush, transform);
  painter_.setPen(pen);
  painter_.setBrush(brush);
  painter_.setBackground(state_.bkColour);
  painter_.setBackgroundMode(state_.opaqueBk ? Qt::OpaqueMode : Qt::TransparentMode);
  painter_.setCompositionMode(Rop2Mode(state_.rop2));
  // A pen too wide for Qt in logical units is drawn in pixels instead.
  penInPixels_ = state_.pen.width >= kMaxPenPixels && pen.style() != Qt::NoPen;
  painterDirty_ = false;
}

bool MetafileDc::BeginDraw() {
  if (draws_ >= kMaxDraws) return false;
  ++draws_;
  if (painterDirty_) PreparePainter();
  return true;
}

void MetafileDc::AddToPath(const QPainterPath& logical) {
  if (path_.elementCount() > kMaxPathElements) return;
  path_.addPath(Total().map(logical));
  figureOpen_ = false;
}

void MetafileDc::StartFigure() {
  if (!figureOpen_) {
    path_.moveTo(Total().map(state_.current));
    figureOpen_ = true;
  }
}

void MetafileDc::Shape(const QPainterPath& logical, bool fill) {
  if (inPath_) {
    AddToPath(logical);
    return;
  }
  if (BeginDraw()) DrawPrepared(logical, fill);
}

void MetafileDc::DrawPrepared(const QPainterPath& logical, bool fill) {
  const QTransform transform = painter_.transform();
  QPen pen = penInPixels_ ? MakePen(transform, true) : painter_.pen();
  const QRectF extent = transform.mapRect(logical.controlPointRect());
  if (pen.style() > Qt::SolidLine && std::max(extent.width(), extent.height()) > kMaxDashedExtent) {
    pen.setStyle(Qt::SolidLine);
  }
  if (penInPixels_) {
    painter_.setTransform(QTransform());
    painterDirty_ = true;
    if (fill) painter_.fillPath(transform.map(logical), MakeBrush(state_.brush, QTransform()));
    painter_.strokePath(transform.map(logical), pen);
  } else if (fill) {
    if (pen != painter_.pen()) {
      painter_.setPen(pen);
      painterDirty_ = true;
    }
    painter_.drawPath(logical);
  } else {
    painter_.strokePath(logical, pen);
  }
}

void MetafileDc::StrokeOpen(const QPainterPath& logical) { Shape(logical, false); }

void MetafileDc::MoveTo(QPointF to) {
  state_.current = to;
  figureOpen_ = false;
}

void MetafileDc::LineTo(QPointF to) {
  if (inPath_) {
    if (path_.elementCount() <= kMaxPathElements) {
      StartFigure();
      path_.lineTo(Total().map(to));
    }
  } else if (BeginDraw()) {
    const QRectF extent = painter_.transform().mapRect(QRectF(state_.current, to).normalized());
    if (penInPixels_ ||
        (painter_.pen().style() > Qt::SolidLine && std::max(extent.width(), extent.height()) > kMaxDashedExtent)) {
      QPainterPath line(state_.current);
      line.lineTo(to);
      DrawPrepared(line, false);
    } else {
      painter_.drawLine(state_.current, to);
    }
  }
  state_.current = to;
}

void MetafileDc::Polyline(const QPolygonF& points) {
  if (points.size() < 2) return;
  QPainterPath line;
  line.addPolygon(points);
  StrokeOpen(line);
}

void MetafileDc::PolylineTo(const QPolygonF& points) {
  if (points.isEmpty()) return;
  if (inPath_) {
    StartFigure();
    if (path_.elementCount() <= kMaxPathElements) {
      const QTransform& t = Total();
      for (const QPointF& p : points) path_.lineTo(t.map(p));
    }
  } else {
    QPainterPath line(state_.current);
    for (const QPointF& p : points) line.lineTo(p);
    StrokeOpen(line);
  }
  state_.current = points.back();
}

void MetafileDc::Polygon(const QPolygonF& points) {
  if (points.size() < 2) return;
  QPainterPath area;
  area.setFillRule(state_.fillRule);
  area.addPolygon(points);
  area.closeSubpath();
  Shape(area, true);
}

void MetafileDc::PolyPolygon(const std::vector<QPolygonF>& polygons) {
  QPainterPath area;
  area.setFillRule(state_.fillRule);
  for (const QPolygonF& polygon : polygons) {
    if (polygon.size() < 2) continue;
    area.addPolygon(polygon);
    area.closeSubpath();
  }
  if (!area.isEmpty()) Shape(area, true);
}

void MetafileDc::PolyPolyline(const std::vector<QPolygonF>& polylines) {
  QPainterPath lines;
  for (const QPolygonF& line : polylines) {
    if (line.size() >= 2) lines.addPolygon(line);
  }
  if (!lines.isEmpty()) StrokeOpen(lines);
}

void MetafileDc::PolyBezier(const QPolygonF& points) {
  if (points.size() < 4) return;
  QPainterPath curve(points[0]);
  for (qsizetype i = 1; i + 2 < points.size(); i += 3) curve.cubicTo(points[i], points[i + 1], points[i + 2]);
  StrokeOpen(curve);
}

void MetafileDc::PolyBezierTo(const QPolygonF& points) {
  if (points.size() < 3) return;
  if (inPath_) {
    StartFigure();
    if (path_.elementCount() <= kMaxPathElements) {
      const QTransform& t = Total();
      for (qsizetype i = 0; i + 2 < points.size(); i += 3) {
        path_.cubicTo(t.map(points[i]), t.map(points[i + 1]), t.map(points[i + 2]));
      }
    }
  } else {
    QPainterPath curve(state_.current);
    for (qsizetype i = 0; i + 2 < points.size(); i += 3) curve.cubicTo(points[i], points[i + 1], points[i + 2]);
    StrokeOpen(curve);
  }
  state_.current = points[points.size() - 1 - points.size() % 3];
}

void MetafileDc::PolyDraw(const QPolygonF& points, const std::vector<std::uint8_t>& types) {
  QPainterPath figure(state_.current);
  QPointF start = state_.current;
  const qsizetype count = std::min<qsizetype>(points.size(), static_cast<qsizetype>(types.size()));
  for (qsizetype i = 0; i < count; ++i) {
    const std::uint8_t type = types[static_cast<std::size_t>(i)];
    switch (type & ~1u) {
      case 6:
        figure.moveTo(points[i]);
        start = points[i];
        break;
      case 2: figure.lineTo(points[i]); break;
      case 4:
        if (i + 2 < count) {
          figure.cubicTo(points[i], points[i + 1], points[i + 2]);
          i += 2;
        }
        break;
      default: break;
    }
    if (type & 1) figure.lineTo(start);
    state_.current = points[i];
  }
  if (inPath_) {
    AddToPath(figure);
  } else {
    StrokeOpen(figure);
  }
}

void MetafileDc::Rectangle(const QRectF& box) {
  QPainterPath area;
  area.addRect(box.normalized());
  Shape(area, true);
}

void MetafileDc::RoundRect(const QRectF& box, QSizeF corner) {
  QPainterPath area;
  area.addRoundedRect(box.normalized(), std::abs(corner.width()) / 2, std::abs(corner.height()) / 2);
  Shape(area, true);
}

void MetafileDc::Ellipse(const QRectF& box) {
  QPainterPath area;
  area.addEllipse(box.normalized());
  Shape(area, true);
}

void MetafileDc::Arc(ArcKind kind, const QRectF& rawBox, QPointF start, QPointF end) {
  const QRectF box = rawBox.normalized();
  if (box.width() <= 0 || box.height() <= 0) return;
  const double from = ArcAngle(box, start);
  const double sweep = Sweep(from, ArcAngle(box, end), state_.clockwise);
  QPainterPath shape;
  if (kind == ArcKind::kPie) {
    shape.moveTo(box.center());
  } else {
    shape.arcMoveTo(box, from);
  }
  shape.arcTo(box, from, sweep);
  if (kind == ArcKind::kArc) {
    StrokeOpen(shape);
  } else {
    shape.closeSubpath();
    Shape(shape, true);
  }
}

void MetafileDc::ArcTo(const QRectF& rawBox, QPointF start, QPointF end) {
  const QRectF box = rawBox.normalized();
  if (box.width() <= 0 || box.height() <= 0) return;
  const double from = ArcAngle(box, start);
  const double sweep = Sweep(from, ArcAngle(box, end), state_.clockwise);
  QPainterPath shape(state_.current);
  shape.arcTo(box, from, sweep);
  DrawFromCurrent(shape);
}

void MetafileDc::DrawFromCurrent(const QPainterPath& shape) {
  const QPointF last = shape.currentPosition();
  if (inPath_) {
    StartFigure();
    if (path_.elementCount() <= kMaxPathElements) path_.connectPath(Total().map(shape));
  } else {
    StrokeOpen(shape);
  }
  state_.current = last;
}

void MetafileDc::AngleArc(QPointF centre, double radius, double startDegrees, double sweepDegrees) {
  if (!std::isfinite(radius) || !std::isfinite(startDegrees) || !std::isfinite(sweepDegrees)) return;
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  QPainterPath shape(state_.current);
  shape.arcTo(box, startDegrees, std::clamp(sweepDegrees, -3600.0, 3600.0));
  DrawFromCurrent(shape);
}

void MetafileDc::SetPixel(QPointF at, QColor colour) {
  if (inPath_ || !BeginDraw()) return;
  const QPointF p = Total().map(at);
  painter_.setTransform(origin_);
  painter_.fillRect(QRectF(std::floor(p.x()), std::floor(p.y()), 1, 1), colour);
  painterDirty_ = true;
}

void MetafileDc::FillDeviceRegion(const QPainterPath& device, const MetaBrush& brush) {
  if (!BeginDraw()) return;
  painter_.setTransform(origin_);
  painter_.fillPath(base_.map(device), MakeBrush(brush, origin_));
  painterDirty_ = true;
}

void MetafileDc::FillLogicalRegion(const QPainterPath& logical, const MetaBrush& brush) {
  if (!BeginDraw()) return;
  painter_.fillPath(logical, MakeBrush(brush, painter_.transform()));
}

// ---- paths ----

void MetafileDc::BeginPath() {
  path_ = QPainterPath();
  inPath_ = true;
  figureOpen_ = false;
}

void MetafileDc::CloseFigure() {
  if (!inPath_) return;
  path_.closeSubpath();
  figureOpen_ = false;
}

void MetafileDc::AbortPath() {
  path_ = QPainterPath();
  inPath_ = false;
}

void MetafileDc::DrawPath(bool stroke, bool fill) {
  if (inPath_) return;
  QPainterPath area = path_;
  path_ = QPainterPath();
  if (area.isEmpty() || !BeginDraw()) return;
  area.setFillRule(state_.fillRule);
  painter_.setTransform(origin_);
  painterDirty_ = true;
  if (fill) {
    if (stroke) area.closeSubpath();
    painter_.fillPath(area, MakeBrush(state_.brush, origin_));
  }
  if (stroke) {
    QPen pen = MakePen(Total() * origin_, true);
    if (pen.style() > Qt::SolidLine && std::max(area.controlPointRect().width(), area.controlPointRect().height()) >
                                           kMaxDashedExtent) {
      pen.setStyle(Qt::SolidLine);
    }
    painter_.strokePath(area, pen);
  }
}

// ---- text ----

QFont MetafileDc::RealizeFont(double pixelsPerUnit, double* ascent, double* descent) {
  const MetaFont& f = state_.font;
  double emPixels = 12;
  if (f.height < 0) emPixels = -static_cast<double>(f.height) * pixelsPerUnit;
  if (f.height > 0) emPixels = f.height * pixelsPerUnit;  // a cell height, corrected below
  const int pixels = static_cast<int>(std::clamp(std::lround(emPixels), 1L, static_cast<long>(kMaxFontPixels)));
  if (pixels == realizedPixels_ && f == realizedFor_) {
    *ascent = realizedAscent_;
    *descent = realizedDescent_;
    return realized_;
  }
  QFont font;
  if (!f.face.isEmpty()) font.setFamily(f.face);
  switch (f.pitchAndFamily & 0xF0) {
    case 0x10: font.setStyleHint(QFont::Serif); break;
    case 0x30: font.setStyleHint(QFont::Monospace); break;
    case 0x40: font.setStyleHint(QFont::Cursive); break;
    case 0x50: font.setStyleHint(QFont::Decorative); break;
    default: font.setStyleHint(QFont::SansSerif); break;
  }
  font.setWeight(static_cast<QFont::Weight>(std::clamp(f.weight == 0 ? 400 : f.weight, 1, 1000)));
  font.setItalic(f.italic);
  font.setUnderline(f.underline);
  font.setStrikeOut(f.strikeOut);
  font.setPixelSize(pixels);
  if (f.height > 0) {
    // A positive height is the whole cell: shrink the font until it fits.
    const QFontMetricsF metrics(font);
    const double cell = metrics.ascent() + metrics.descent();
    if (cell > 0) font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels * pixels / cell))));
  }
  const QFontMetricsF metrics(font);
  realizedFor_ = f;
  realizedPixels_ = pixels;
  realized_ = font;
  realizedAscent_ = *ascent = metrics.ascent();
  realizedDescent_ = *descent = metrics.descent();
  return font;
}

void MetafileDc::Text(QPointF reference, const QString& text, std::uint32_t options, const std::optional<QRectF>& box,
                      const std::vector<double>& dx) {
  if (inPath_ || !BeginDraw()) return;
  const State& s = state_;
  const bool updateCurrent = s.textAlign & 1;
  if (updateCurrent) reference = s.current;
  const QTransform total = Total() * origin_;

  if (box && (options & gdi::kEtoOpaque)) painter_.fillRect(*box, s.bkColour);

  const double xScale = std::hypot(total.m11(), total.m12());
  const double yScale = std::hypot(total.m21(), total.m22());
  double ascent = 0;
  double descent = 0;
  const QFont font = RealizeFont(yScale, &ascent, &descent);

  // Where each character starts along the baseline, in pixels.
  std::vector<double> starts;
  double width = 0;
  if (!dx.empty()) {
    starts.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
      starts.push_back(width);
      const double advance = static_cast<std::size_t>(i) < dx.size() ? dx[static_cast<std::size_t>(i)] : 0;
      width += advance * xScale;
    }
  } else if (!text.isEmpty()) {
    width = QFontMetricsF(font).horizontalAdvance(text);
  }

  double x = 0;
  switch (s.textAlign & 6) {
    case 6: x = -width / 2; break;
    case 2: x = -width; break;
    default: break;
  }
  double baseline = ascent;  // top alignment
  switch (s.textAlign & 24) {
    case 24: baseline = 0; break;
    case 8: baseline = -descent; break;
    default: break;
  }

  // Text stays upright when a mapping only flips the y axis; it turns with
  // the world transform and its own escapement.
  double angle = std::abs(total.m12()) < 1e-9 ? 0 : qRadiansToDegrees(std::atan2(total.m12(), total.m11()));
  angle -= s.font.escapement / 10.0;
  const QPointF at = total.map(reference);
  QTransform placement;
  placement.translate(at.x(), at.y());
  placement.rotate(angle);

  painter_.save();
  if (box && (options & gdi::kEtoClipped)) {
    painter_.setTransform(total);
    painter_.setClipRect(box->normalized(), Qt::IntersectClip);
  }
  painter_.setTransform(placement);
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_.setBackgroundMode(Qt::TransparentMode);
  if (s.opaqueBk && width > 0) painter_.fillRect(QRectF(x, baseline - ascent, width, ascent + descent), s.bkColour);
  painter_.setFont(font);
  painter_.setPen(s.textColour);
  if (starts.empty()) {
    painter_.drawText(QPointF(x, baseline), text);
  } else {
    for (qsizetype i = 0; i < text.size(); ++i) {
      painter_.drawText(QPointF(x + starts[static_cast<std::size_t>(i)], baseline), QString(text[i]));
    }
  }
  painter_.restore();
  painterDirty_ = true;
  if (updateCurrent && xScale > 0) state_.current = reference + QPointF(width / xScale, 0);
}

// ---- bitmaps ----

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

}  // namespace

void MetafileDc::Bitmap(const QRectF& dst, const QImage& image, const QRectF& src, std::uint32_t rop) {
  QPainter::CompositionMode mode;
  bool usesSource;
  if (!RopMode(rop, !image.isNull(), &mode, &usesSource)) return;
  if (!usesSource) {
    PatBlt(dst, rop);
    return;
  }
  if (inPath_ || src.width() == 0 || src.height() == 0 || dst.width() == 0 || dst.height() == 0 || !BeginDraw()) {
    return;
  }
  // Map the source rectangle onto the destination, mirroring for negative sizes.
  const double sx = dst.width() / src.width();
  const double sy = dst.height() / src.height();
  const QTransform place(sx, 0, 0, sy, dst.x() - src.x() * sx, dst.y() - src.y() * sy);
  painter_.setTransform(place * Total() * origin_);
  painter_.setCompositionMode(mode);
  painter_.drawImage(src, image, src);
  painterDirty_ = true;
}

void MetafileDc::PatBlt(const QRectF& dst, std::uint32_t rop) {
  QPainter::CompositionMode mode;
  bool usesSource;
  if (!RopMode(rop, false, &mode, &usesSource) || inPath_ || !BeginDraw()) return;
  QBrush brush;
  switch ((rop >> 16) & 0xFF) {
    case 0x00: brush = QBrush(Qt::black); break;
    case 0xFF: brush = QBrush(Qt::white); break;
    default: brush = MakeBrush(state_.brush, painter_.transform()); break;
  }
  painter_.setCompositionMode(mode);
  painter_.fillRect(dst.normalized(), brush);
  painterDirty_ = true;
}
