// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Drawing calls: lines, curves, shapes and filled regions, and the path
// that BeginPath records instead of drawing them.
#include <QtMath>
#include <algorithm>
#include <cmath>

#include "platform/metafile/MetafileDc.h"
#include "platform/metafile/MetafileDcDetail.h"

using namespace metafile_dc;

namespace {

// The angle Qt's arc functions take for the point where the line from the
// box's centre through p meets the ellipse.
double ArcAngle(const QRectF& box, QPointF p) {
  // Dividing by the half axes turns the ellipse into a circle, and y is negated because Qt's
  // angles run counter-clockwise while y grows downwards. In a 200 by 100 box centred on 0,0 the
  // point (100, 50) gives atan2(-1, 1), so -45 degrees. The box must have a width and a height;
  // Arc and ArcTo check that first.
  const QPointF c = box.center();
  return qRadiansToDegrees(std::atan2(-(p.y() - c.y()) / (box.height() / 2), (p.x() - c.x()) / (box.width() / 2)));
}

// Signed sweep in Qt's sense: below 0 down to -360 for clockwise, above 0 up to 360 otherwise.
// From 90 to 0 is -90 clockwise and 270 the other way. Equal angles give a full turn, not an empty
// arc.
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

// Points are mapped as they are recorded, so a later change of transform does not move them.
// Clearing figureOpen_ makes the next line begin its own figure instead of running on from this
// shape. Once the path is over the limit, more shapes are dropped silently.
void MetafileDc::AddToPath(const QPainterPath& logical) {
  if (path_.elementCount() > kMaxPathElements) return;
  path_.addPath(Total().map(logical));
  figureOpen_ = false;
}

// The path's moveTo is put off until something is drawn from the current position. Callers that
// extend the figure must call this before they change state_.current.
void MetafileDc::StartFigure() {
  if (!figureOpen_) {
    path_.moveTo(Total().map(state_.current));
    figureOpen_ = true;
  }
}

// While a path is recorded, fill is ignored: DrawPath's caller decides later whether to stroke or
// fill.
void MetafileDc::Shape(const QPainterPath& logical, bool fill) {
  if (inPath_) {
    AddToPath(logical);
    return;
  }
  DrawShape(logical, fill);
}

void MetafileDc::DrawShape(const QPainterPath& logical, bool fill) {
  if (PenTooWideForQt()) {
    // The width limit applies to the pen's own units, so the outline is mapped first and the pen
    // made in pixels. At a scale of 0.01 a pen 40000 units wide becomes an ordinary one of 400
    // pixels.
    Paint(Canvas::kPicture, [&](QPainter& painter) {
      const QTransform& total = Total();
      const QPainterPath area = total.map(logical);
      QPen pen = MakePen(total, true);
      const QRectF extent = area.controlPointRect();
      // Styles above SolidLine are the dashed ones; NoPen lies below it and so stays invisible.
      if (pen.style() > Qt::SolidLine && std::max(extent.width(), extent.height()) > kMaxDashedExtent) {
        pen.setStyle(Qt::SolidLine);
      }
      if (fill) painter.fillPath(area, MakeBrush(state_.brush, origin_));
      painter.strokePath(area, pen);
    });
    return;
  }
  Paint(Canvas::kLogical, [&](QPainter& painter) {
    QPen pen = painter.pen();
    const QRectF extent = painter.transform().mapRect(logical.controlPointRect());
    const bool solid = pen.style() > Qt::SolidLine && std::max(extent.width(), extent.height()) > kMaxDashedExtent;
    if (solid) pen.setStyle(Qt::SolidLine);
    if (!fill) {
      painter.strokePath(logical, pen);
    } else if (solid) {
      // drawPath would use the painter's own dashed pen, so fill and outline are drawn separately
      // here, the fill first to keep the outline on top.
      painter.fillPath(logical, painter.brush());
      painter.strokePath(logical, pen);
    } else {
      painter.drawPath(logical);
    }
  });
}

void MetafileDc::MoveTo(QPointF to) {
  state_.current = to;
  figureOpen_ = false;
}

// A recorded line goes straight into path_ rather than through Shape, which would start a new
// figure for each line and lose the joins between them. The current position moves even when the
// path is full.
void MetafileDc::LineTo(QPointF to) {
  const QPointF from = state_.current;
  state_.current = to;
  if (inPath_) {
    if (path_.elementCount() <= kMaxPathElements) {
      if (!figureOpen_) {
        path_.moveTo(Total().map(from));
        figureOpen_ = true;
      }
      path_.lineTo(Total().map(to));
    }
    return;
  }
  QPainterPath line(from);
  line.lineTo(to);
  if (PenTooWideForQt()) {
    DrawShape(line, false);
    return;
  }
  Paint(Canvas::kLogical, [&](QPainter& painter) {
    // Normalized because a line drawn leftwards or upwards has a negative width or height, which
    // the length test would miss.
    const QRectF extent = painter.transform().mapRect(QRectF(from, to).normalized());
    if (painter.pen().style() > Qt::SolidLine && std::max(extent.width(), extent.height()) > kMaxDashedExtent) {
      QPen pen = painter.pen();
      pen.setStyle(Qt::SolidLine);
      painter.strokePath(line, pen);
    } else {
      painter.drawLine(from, to);
    }
  });
}

void MetafileDc::Polyline(const QPolygonF& points) {
  if (points.size() < 2) return;
  QPainterPath line;
  line.addPolygon(points);
  Shape(line, false);
}

// Continues from the current position and leaves it at the last point, unlike Polyline, which
// neither uses nor moves it.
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
    Shape(line, false);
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

// The polygons share one path so that the fill rule works across them: with the odd-even rule a
// polygon inside another becomes a hole.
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
  if (!lines.isEmpty()) Shape(lines, false);
}

void MetafileDc::PolyBezier(const QPolygonF& points) {
  if (points.size() < 4) return;
  QPainterPath curve(points[0]);
  // After the start point each curve takes three points, and leftovers are ignored: 9 points give
  // two curves, and the last two are unused.
  for (qsizetype i = 1; i + 2 < points.size(); i += 3) curve.cubicTo(points[i], points[i + 1], points[i + 2]);
  Shape(curve, false);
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
    Shape(curve, false);
  }
  // The end of the last whole curve: with 8 points, 8 - 1 - 2 is index 5, the third point of the
  // second curve.
  state_.current = points[points.size() - 1 - points.size() % 3];
}

void MetafileDc::PolyDraw(const QPolygonF& points, const std::vector<std::uint8_t>& types) {
  QPainterPath figure(state_.current);
  QPointF start = state_.current;
  const qsizetype count = std::min<qsizetype>(points.size(), static_cast<qsizetype>(types.size()));
  for (qsizetype i = 0; i < count; ++i) {
    const std::uint8_t type = types[static_cast<std::size_t>(i)];
    // Bit 0 asks for a line back to the figure's start; the other bits choose between move, line
    // and curve.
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
    Shape(figure, false);
  }
}

void MetafileDc::Rectangle(const QRectF& box) {
  QRectF drawn = box.normalized();
  // The system leaves out a rectangle's right and bottom edges: its outline
  // runs along the last pixels inside them, and a fill without a pen stops
  // a pixel short of that.
  const QTransform& total = Total();
  // Only for transforms without rotation or shear. At scale 2 a 100 by 50 box covers 200 by 100
  // pixels, shrinks to 199 by 99 and maps back to 99.5 by 49.5. The size test keeps thin boxes
  // from collapsing and a zero scale from being inverted.
  if (!inPath_ && total.type() <= QTransform::TxScale) {
    const QRectF device = total.mapRect(drawn);
    if (device.width() > 1 && device.height() > 1) drawn = total.inverted().mapRect(device.adjusted(0, 0, -1, -1));
  }
  QPainterPath area;
  area.addRect(drawn);
  Shape(area, true);
}

void MetafileDc::RoundRect(const QRectF& box, QSizeF corner) {
  QPainterPath area;
  // The corner gives the rounding ellipse's full size, but Qt takes radii: 20 becomes 10.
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
  // A pie starts at the centre, so arcTo and closeSubpath add its two radii. The other kinds start
  // on the ellipse, where closing draws the chord.
  if (kind == ArcKind::kPie) {
    shape.moveTo(box.center());
  } else {
    shape.arcMoveTo(box, from);
  }
  shape.arcTo(box, from, sweep);
  if (kind == ArcKind::kArc) {
    Shape(shape, false);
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

// Within a path, connectPath carries on the open figure where addPath would begin another.
void MetafileDc::DrawFromCurrent(const QPainterPath& shape) {
  const QPointF last = shape.currentPosition();
  if (inPath_) {
    StartFigure();
    if (path_.elementCount() <= kMaxPathElements) path_.connectPath(Total().map(shape));
  } else {
    Shape(shape, false);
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
  if (inPath_) return;
  Paint(Canvas::kPicture, [&](QPainter& painter) {
    // One whole pixel of the picture whatever the scale: (10.7, 3.2) fills the pixel at (10, 3).
    const QPointF p = Total().map(at);
    painter.fillRect(QRectF(std::floor(p.x()), std::floor(p.y()), 1, 1), colour);
  });
}

void MetafileDc::FillDeviceRegion(const QPainterPath& device, const MetaBrush& brush) {
  Paint(Canvas::kPicture, [&](QPainter& painter) { painter.fillPath(base_.map(device), MakeBrush(brush, origin_)); });
}

void MetafileDc::FillLogicalRegion(const QPainterPath& logical, const MetaBrush& brush) {
  // The brush gets the painter's own transform, whose inverse keeps a pattern unscaled.
  Paint(Canvas::kLogical,
        [&](QPainter& painter) { painter.fillPath(logical, MakeBrush(brush, painter.transform())); });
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
  // The next line then starts at state_.current, not at the closed figure's first point.
  figureOpen_ = false;
}

void MetafileDc::AbortPath() {
  path_ = QPainterPath();
  inPath_ = false;
}

// Does nothing while recording is still on. The path is used up by the call, so a second one draws
// nothing.
void MetafileDc::DrawPath(bool stroke, bool fill) {
  if (inPath_) return;
  QPainterPath area = path_;
  path_ = QPainterPath();
  if (area.isEmpty()) return;
  area.setFillRule(state_.fillRule);
  Paint(Canvas::kPicture, [&](QPainter& painter) {
    if (fill) {
      // Filling closes figures by itself, but a stroke needs the closing edge added to the last
      // one.
      if (stroke) area.closeSubpath();
      painter.fillPath(area, MakeBrush(state_.brush, origin_));
    }
    if (stroke) {
      // The points were mapped when recorded, so the pen's width must be in pixels too.
      QPen pen = MakePen(Total() * origin_, true);
      const QRectF extent = area.controlPointRect();
      if (pen.style() > Qt::SolidLine && std::max(extent.width(), extent.height()) > kMaxDashedExtent) {
        pen.setStyle(Qt::SolidLine);
      }
      painter.strokePath(area, pen);
    }
  });
}
