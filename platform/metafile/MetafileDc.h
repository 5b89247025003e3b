// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The drawing state that metafile records change, and the drawing they ask
// for, carried out on a QPainter: objects, mapping modes, saved states,
// clipping, paths, text and bitmaps. Both record players drive it.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRawFont>
#include <QRegion>
#include <QString>
#include <QTransform>
#include <cstdint>
#include <optional>
#include <queue>
#include <unordered_map>
#include <variant>
#include <vector>

struct MetaBrush {
  std::uint32_t style = 0;
  QColor colour = Qt::white;
  std::uint32_t hatch = 0;
  QImage pattern;  // null when the brush has none, or it could not be read
};

struct MetaPen {
  std::uint32_t style = 0;  // line style, end cap and join bits as the file gives them
  double width = 0;         // logical units; 0 is one pixel wide
  QColor colour = Qt::black;
  std::vector<qreal> dashes;  // logical units, for a user-defined style
  bool simple = false;        // made by CreatePen rather than ExtCreatePen
  std::optional<MetaBrush> brush;  // the hatch or pattern a geometric pen strokes with
};

struct MetaFont {
  int height = 0;  // negative: character height; positive: cell height
  int escapement = 0;  // tenths of a degree, counter-clockwise
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  std::uint8_t charset = 0;
  std::uint8_t pitchAndFamily = 0;
  QString face;
  int width = 0;  // average character width, logical units; 0 keeps the face's own
  bool operator==(const MetaFont&) const = default;
};

// A region in the units it was made in (logical units in Windows metafiles):
// its rectangles, and the same as a path for filling.
struct MetaRegion {
  std::vector<QRectF> rects;
  QPainterPath area;
};

// What an object slot holds; monostate for kinds that draw nothing (palettes).
using MetaObject = std::variant<std::monostate, MetaPen, MetaBrush, MetaFont, MetaRegion>;

// Constants of the records that the player passes through unchanged.
namespace gdi {
enum : int {
  kTransparent = 1,
  kOpaque = 2,
  kAlternate = 1,
  kWinding = 2,
  kMmText = 1,
  kMmLoMetric = 2,
  kMmHiMetric = 3,
  kMmLoEnglish = 4,
  kMmHiEnglish = 5,
  kMmTwips = 6,
  kMmIsotropic = 7,
  kMmAnisotropic = 8,
  kRgnAnd = 1,
  kRgnOr = 2,
  kRgnXor = 3,
  kRgnDiff = 4,
  kRgnCopy = 5,
};
// Text options of ExtTextOut.
enum : std::uint32_t {
  kEtoOpaque = 0x2,
  kEtoClipped = 0x4,
  kEtoGlyphIndex = 0x10,   // the string holds glyph indices of the selected font
  kEtoNoRect = 0x100,      // the record leaves out its rectangle
  kEtoSmallChars = 0x200,  // the string is one byte a character
  kEtoPdy = 0x2000,        // the advances come as x, y pairs
};
}  // namespace gdi

class MetafileDc {
 public:
  // base maps the reference device's pixels onto the picture; pixels per
  // millimetre size the metric and English mapping modes.
  MetafileDc(QPainter& painter, const QTransform& base, double pixelsPerMmX, double pixelsPerMmY);
  ~MetafileDc();
  MetafileDc(const MetafileDc&) = delete;
  MetafileDc& operator=(const MetafileDc&) = delete;

  // The window then fills the picture, whatever mapping mode the file sets,
  // until the file sets a viewport of its own in the picture's pixels
  // (Windows metafiles).
  void FixViewport(const QRectF& window, const QSizeF& picture);
  // Beyond this much work (drawing calls) a file is not a picture but a way
  // to keep the program busy: the rest is left undrawn.
  static constexpr std::size_t kWorkBudget = 2'000'000;
  // True once the file has asked for more drawing than a picture needs.
  bool Exhausted() const;
  // The work done so far, in drawing calls; clip work counts by its size.
  std::size_t Work() const { return draws_; }
  // Counts work on `pixels` pixels one at a time (decoding a bitmap, say)
  // and one drawing call for the record; false, counting only the record,
  // when that is more than the budget has left, and the work is not done.
  bool SpendOnPixels(std::int64_t pixels);
  // The same for decoding a bitmap of `pixels` pixels, which writes each of
  // them twice: filled, then decoded.
  bool SpendOnBitmap(std::int64_t pixels) { return SpendOnPixels(2 * pixels); }

  // Objects: enhanced metafiles name the slot, Windows metafiles take the
  // lowest free one of `slotCount`.
  void SetObject(std::uint32_t index, MetaObject object);
  void AddObject(MetaObject object, int slotCount);
  void SelectObject(std::uint32_t index);
  void SelectStockObject(std::uint32_t which);
  void DeleteObject(std::uint32_t index);
  const MetaObject* Object(std::uint32_t index) const;

  // Attributes.
  void SetTextColour(QColor colour) { state_.textColour = colour; }
  void SetBkColour(QColor colour);
  void SetBkMode(int mode);
  void SetTextAlign(std::uint32_t align) { state_.textAlign = align; }
  void SetPolyFillMode(int mode);
  void SetRop2(int rop);
  void SetArcDirection(bool clockwise) { state_.clockwise = clockwise; }
  QColor TextColour() const { return state_.textColour; }
  QColor BkColour() const { return state_.bkColour; }

  // Mapping.
  void SetMapMode(int mode);
  void SetWindowOrg(QPointF origin);
  void SetWindowExt(QSizeF extent);
  void SetViewportOrg(QPointF origin);
  void SetViewportExt(QSizeF extent);
  void OffsetWindowOrg(QPointF by);
  void OffsetViewportOrg(QPointF by);
  void ScaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
  void ScaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
  void SetWorldTransform(const QTransform& world);
  // mode: 1 identity, 2 multiply on the left, 3 on the right, 4 set.
  void ModifyWorldTransform(const QTransform& by, int mode);

  void SaveDc();
  // Negative: that many states back; positive: the state saved as number n.
  void RestoreDc(int which);

  // Clipping; device regions are in reference-device pixels.
  void IntersectClipRect(const QRectF& logical);
  void ExcludeClipRect(const QRectF& logical);
  void SelectDeviceClipRegion(const std::vector<QRectF>& device, int mode);
  void SelectLogicalClipRegion(const MetaRegion& logical, int mode);
  void ResetClip();
  void OffsetClip(QPointF logical);
  void SelectClipPath(int mode);

  // Lines and shapes, in logical units.
  void MoveTo(QPointF to);
  void LineTo(QPointF to);
  void Polyline(const QPolygonF& points);
  void PolylineTo(const QPolygonF& points);
  void Polygon(const QPolygonF& points);
  void PolyPolygon(const std::vector<QPolygonF>& polygons);
  void PolyPolyline(const std::vector<QPolygonF>& polylines);
  void PolyBezier(const QPolygonF& points);
  void PolyBezierTo(const QPolygonF& points);
  // types: 6 move, 2 line, 4 Bezier, each possibly with 1 (close figure).
  void PolyDraw(const QPolygonF& points, const std::vector<std::uint8_t>& types);
  void Rectangle(const QRectF& box);
  void RoundRect(const QRectF& box, QSizeF corner);
  void Ellipse(const QRectF& box);
  enum class ArcKind { kArc, kChord, kPie };
  void Arc(ArcKind kind, const QRectF& box, QPointF start, QPointF end);
  void ArcTo(const QRectF& box, QPointF start, QPointF end);
  void AngleArc(QPointF centre, double radius, double startDegrees, double sweepDegrees);
  void SetPixel(QPointF at, QColor colour);
  void FillDeviceRegion(const QPainterPath& device, const MetaBrush& brush);
  void FillLogicalRegion(const QPainterPath& logical, const MetaBrush& brush);
  const MetaBrush& CurrentBrush() const { return state_.brush; }

  // Paths.
  void BeginPath();
  void EndPath() { inPath_ = false; }
  void CloseFigure();
  void AbortPath();
  void FillPath() { DrawPath(false, true); }
  void StrokePath() { DrawPath(true, false); }
  void StrokeAndFillPath() { DrawPath(true, true); }

  // Text at a reference point, placed by the text alignment; dx, when not
  // empty, gives each character's advance in logical units (x, y pairs with
  // kEtoPdy). With kEtoGlyphIndex each code unit of text is a glyph index.
  void Text(QPointF reference, const QString& text, std::uint32_t options, const std::optional<QRectF>& box,
            const std::vector<double>& dx);

  // A bitmap's src rectangle stretched onto dst (logical; negative sizes
  // mirror) with a raster operation.
  void Bitmap(const QRectF& dst, const QImage& image, const QRectF& src, std::uint32_t rop);
  // A rectangle painted with the brush (or black, white, inverted) by rop.
  void PatBlt(const QRectF& dst, std::uint32_t rop);
  // Bitmap through a 1-bit mask (Format_Mono) whose pixel (0, 0) lies on
  // source pixel maskAt: the foreground operation of rop4 (its low three
  // bytes) where the mask is set, the background one (its high byte) elsewhere.
  void MaskedBitmap(const QRectF& dst, const QImage& image, const QRectF& src, const QImage& mask, QPointF maskAt,
                    std::uint32_t rop4);
  // The source rectangle copied onto the parallelogram whose first three
  // corners are its top-left, top-right and bottom-left ones; a mask, when
  // not null, leaves the destination alone where it is clear.
  void ParallelogramBitmap(const QPolygonF& corners, const QImage& image, const QRectF& src, const QImage& mask,
                           QPointF maskAt);
  // A rectangle shaded from colour a at corner a to colour b at corner b,
  // across (left to right) or down (top to bottom).
  void GradientRectangle(QPointF a, QColor colourA, QPointF b, QColor colourB, bool down);
  // A triangle shaded between the colours of its corners.
  void GradientTriangle(const QPolygonF& corners, const QColor (&colours)[3]);
  // Fills with the brush from start over what is drawn so far: up to pixels
  // of colour (border), or over pixels of colour (surface).
  void FloodFill(QPointF start, QColor colour, bool surface);

 private:
  struct State {
    MetaPen pen;
    MetaBrush brush;
    MetaFont font;
    QColor textColour = Qt::black;
    QColor bkColour = Qt::white;
    bool opaqueBk = true;
    std::uint32_t textAlign = 0;
    Qt::FillRule fillRule = Qt::OddEvenFill;
    int rop2 = 13;
    bool clockwise = false;
    int mapMode = gdi::kMmText;
    QPointF windowOrg;
    QSizeF windowExt{1, 1};
    QPointF viewportOrg;
    QSizeF viewportExt{1, 1};
    QTransform world;
    QPointF current;
    // The clip in picture coordinates; none is everything. Rectangles stay
    // a region, so that many small clips stay cheap; a clip that any other
    // shape went into is a path.
    std::optional<std::variant<QRegion, QPainterPath>> clip;
  };

  // How a drawing call uses the painter.
  enum class Canvas {
    // Logical units, with the state's pen, brush, background and mix mode;
    // the call draws and changes no setting.
    kLogical,
    // The picture's pixels, with the state's background and mix mode; the
    // call may change any setting, and all are put back afterwards.
    kPicture,
  };
  // Every drawing reaches the painter through here: it counts against the
  // draw budget, sets the painter up for `canvas` and runs draw(painter).
  // False, drawing nothing, once the budget is spent or when the mapping
  // is not finite.
  template <typename Draw>
  bool Paint(Canvas canvas, Draw&& draw) {
    if (draws_ >= kWorkBudget) return false;
    ++draws_;
    // Extents scaled past the largest double make a mapping of infinities
    // and NaNs, through which Qt's raster engine draws bitmaps out of bounds.
    if (!MappingFinite()) return false;
    if (clipDirty_) ApplyClip();
    if (painterDirty_) PreparePainter();
    if (canvas == Canvas::kLogical) {
      draw(painter_);
    } else {
      painter_.save();
      painter_.setTransform(origin_);
      draw(painter_);
      painter_.restore();
    }
    return true;
  }
  void PreparePainter();
  // Hands the state's clip to the painter.
  void ApplyClip();
  // Sets painter's transform to toDevice and clips it to the state's clip.
  void ClipPainter(QPainter& painter, const QTransform& toDevice) const;

  const QTransform& Total();
  bool MappingFinite();
  QTransform PageTransform() const;
  void MappingChanged();
  QPen MakePen(const QTransform& painterTransform, bool widthInPixels) const;
  QBrush MakeBrush(const MetaBrush& brush, const QTransform& painterTransform) const;
  // Pens too wide for Qt in logical units are drawn in pixels instead.
  bool PenTooWideForQt() const;
  void Shape(const QPainterPath& logical, bool fill);
  void DrawShape(const QPainterPath& logical, bool fill);
  // A curve that starts at the current position: added to the path being
  // recorded, or stroked; it ends at the new current position.
  void DrawFromCurrent(const QPainterPath& shape);
  void AddToPath(const QPainterPath& logical);
  void StartFigure();
  void DrawPath(bool stroke, bool fill);
  // Counts clip work worth `draws` drawing calls, and one for the record;
  // false, counting nothing, once the budget is spent.
  bool SpendOnClip(std::size_t draws);
  // The source rectangle of image placed by `place` (source pixels to
  // logical units) with rop, within `within` (source pixels) when given.
  void Blit(const QTransform& place, const QImage& image, const QRectF& src, std::uint32_t rop,
            const QRegion* within);
  // The part of the painter's device that drawing can reach, in device pixels.
  QRect DeviceArea() const;
  // The pixels of the device that a shape in picture coordinates can cover.
  std::int64_t VisiblePixels(const QPolygonF& picture) const;
  // Rectangles in picture coordinates: a region when the mapping keeps them
  // upright, else a path.
  std::variant<QRegion, QPainterPath> ClipArea(const std::vector<QRectF>& rects, const QTransform& toPicture);
  void CombineClip(const std::variant<QRegion, QPainterPath>& area, int mode);
  QFont RealizeFont(double pixelsPerUnit, double* ascent, double* descent);
  // The realized font's own glyphs, and how many it has.
  const QRawFont& RealizedGlyphs(int* glyphCount);
  // The realized font's average character width in pixels, as the system
  // measures it.
  double RealizedAverageWidth();

  QPainter& painter_;
  QTransform origin_;  // the painter's transform when playing began
  QTransform base_;
  double pixelsPerMmX_;
  double pixelsPerMmY_;
  std::optional<QPainterPath> initialClip_;
  // Where paths can become regions: the scan conversion of regions takes
  // coordinates only up to 32767 from 0, so this is the part of the
  // picture around the painter's device.
  QRectF regionWindow_;
  bool fixedViewport_ = false;

  State state_;
  std::vector<State> saved_;
  std::unordered_map<std::uint32_t, MetaObject> objects_;
  std::priority_queue<int, std::vector<int>, std::greater<int>> freeSlots_;
  int nextSlot_ = 0;

  QTransform total_;
  bool totalDirty_ = true;
  bool painterDirty_ = true;  // the painter's pen, brush or transform no longer match the state
  bool clipDirty_ = false;    // the painter's clip no longer matches the state

  QPainterPath path_;  // picture coordinates
  bool inPath_ = false;
  bool figureOpen_ = false;

  std::size_t draws_ = 0;

  MetaFont realizedFor_;
  int realizedPixels_ = -1;
  QFont realized_;
  double realizedAscent_ = 0;
  double realizedDescent_ = 0;
  QRawFont realizedRaw_;  // made on first use for each realized font
  int realizedGlyphCount_ = 0;
  double realizedAverage_ = -1;  // measured on first use for each realized font
};
