// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Playing the records of a Windows metafile. Parameters are 16-bit words,
// most of them in reverse order of the call they record.
#include <QImage>
#include <QPainter>
#include <algorithm>

#include "platform/metafile/MetafileDc.h"
#include "platform/metafile/MetafileRecords.h"
#include "platform/metafile/MetafileText.h"

namespace {

// Turns Windows metafile records into calls on a MetafileDc, which keeps the drawing state and the
// object table. PlayWmfRecords sets up the window mapping, walks the records in file order and
// hands each to PlayRecord, which wraps it in a Params and calls the device context directly or
// through a helper for text, fonts, regions and bitmaps. Order matters, since a record draws with
// the mapping, colours and objects that earlier ones left behind. Parameters missing from a short
// record read as zero, and bitmaps are charged to the context's budget before they are decoded.
constexpr std::size_t kParams = 6;  // where a record's parameters start

// Reads a record's parameter words by number.
class Params {
 public:
  explicit Params(ByteView record) : r_(record) {}
  // Signed, because coordinates and extents may be negative; counts, flags and slot numbers go
  // through Word. Word i lies at byte 6 + 2 * i, so p[3] reads bytes 12 and 13.
  std::int16_t operator[](std::size_t i) const { return r_.I16(kParams + 2 * i); }
  std::uint16_t Word(std::size_t i) const { return r_.U16(kParams + 2 * i); }
  // Takes two parameter words, the low one first: DWord(3) covers words 3 and 4.
  std::uint32_t DWord(std::size_t i) const { return r_.U32(kParams + 2 * i); }
  // Expects y before x, the reversed call order. Point lists and the box of an extended text
  // record store x first and must not be read with this.
  QPointF Point(std::size_t yAt) const { return QPointF((*this)[yAt + 1], (*this)[yAt]); }
  // A rectangle given as bottom, right, top, left.
  QRectF Box(std::size_t bottomAt) const {
    const auto& p = *this;
    return QRectF(QPointF(p[bottomAt + 3], p[bottomAt + 2]), QPointF(p[bottomAt + 1], p[bottomAt])).normalized();
  }
  ByteView From(std::size_t i) const {
    const std::size_t at = kParams + 2 * i;
    // Checking the start first keeps the unsigned subtraction from wrapping when the record ends
    // before word i.
    return at <= r_.Size() ? r_.Sub(at, r_.Size() - at) : ByteView();
  }
  // Needs a record of at least six bytes, or the unsigned subtraction wraps to a huge count.
  // PlayWmfRecords stops at a smaller size, and relies on recordsEnd lying within the file.
  std::size_t Words() const { return (r_.Size() - kParams) / 2; }

 private:
  ByteView r_;
};

QColor ColourRef(std::uint32_t value) {
  // Red is the lowest byte, so 0x000000FF is pure red; the top byte is ignored.
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF));
}

// count x, y pairs from parameter word `first`, as far as the record holds them.
QPolygonF Points(const Params& p, std::size_t first, std::size_t count) {
  // Limits the count before memory is reserved, so a record that claims 65535 points but holds ten
  // yields ten.
  count = std::min(count, p.Words() > first ? (p.Words() - first) / 2 : 0);
  QPolygonF points;
  points.reserve(static_cast<qsizetype>(count));
  for (std::size_t i = 0; i < count; ++i) points.append(QPointF(p[first + 2 * i], p[first + 2 * i + 1]));
  return points;
}

MetaFont LogFont(const Params& p) {
  MetaFont font;
  font.height = p[0];
  font.width = p[1];
  font.escapement = p[2];
  font.weight = p[4];
  // From here the fields are single bytes, so they are read by byte offset. Word 3 of the
  // parameters is passed over.
  const ByteView bytes = p.From(5);
  font.italic = bytes.U8(0) != 0;
  font.underline = bytes.U8(1) != 0;
  font.strikeOut = bytes.U8(2) != 0;
  font.charset = bytes.U8(3);
  font.pitchAndFamily = bytes.U8(7);
  // Sub gives an empty view when asked for more than there is, so the length is cut to what the
  // record holds; otherwise a face name stored in fewer than 32 bytes would be lost.
  font.face = AnsiText(bytes.Sub(8, std::min<std::size_t>(32, bytes.Size() > 8 ? bytes.Size() - 8 : 0)), true);
  return font;
}

// A region's scans: bands of rows, each with its spans of columns.
MetaRegion Region(const Params& p) {
  MetaRegion region;
  // With the winding rule, rectangles that overlap stay filled; the odd-even rule would leave
  // holes there.
  region.area.setFillRule(Qt::WindingFill);
  const std::size_t scans = p.Word(5);
  std::size_t word = 11;
  for (std::size_t s = 0; s < scans && word + 3 <= p.Words(); ++s) {
    const std::size_t count = p.Word(word);
    const double top = p[word + 1];
    const double bottom = p[word + 2];
    // The count is of column values, two to a span: a count of 4 means two spans.
    const std::size_t pairs = count / 2;
    // A band that runs past the record ends the region, keeping the bands already read.
    if (word + 3 + pairs * 2 > p.Words()) break;
    for (std::size_t i = 0; i < pairs; ++i) {
      const double left = p[word + 3 + 2 * i];
      const double right = p[word + 4 + 2 * i];
      const QRectF rect = QRectF(QPointF(left, top), QPointF(right, bottom)).normalized();
      region.rects.push_back(rect);
      region.area.addRect(rect);
    }
    // Passes the count, top and bottom, the spans, and one closing word: a band with two spans
    // takes 8 words.
    word += 4 + pairs * 2;
  }
  return region;
}

void Text(MetafileDc& dc, const Params& p, bool extended) {
  if (!extended) {
    const std::size_t count = p.Word(0);
    // Characters are packed two to a word and an odd count is padded: 5 bytes fill 3 words, so the
    // reference point's y is at word 4 and its x at word 5.
    const std::size_t words = (count + 1) / 2;
    const QString text = AnsiText(p.From(1).Sub(0, count));
    dc.Text(p.Point(1 + words), text, 0, std::nullopt, {});
    return;
  }
  const QPointF reference = p.Point(0);
  const std::size_t count = p.Word(2);
  std::uint32_t options = p.Word(3);
  std::optional<QRectF> box;
  std::size_t textAt = 4;
  if (options & (gdi::kEtoOpaque | gdi::kEtoClipped)) {
    // Unlike most parameters, this box is stored left, top, right, bottom. It is present only with
    // one of these two options, and moves the text from word 4 to word 8.
    box = QRectF(QPointF(p[4], p[5]), QPointF(p[6], p[7])).normalized();
    textAt = 8;
  }
  // If the record holds fewer than count bytes here, the view is empty and no characters are
  // drawn, rather than a part of them.
  const ByteView bytes = p.From(textAt).Sub(0, count);
  const QString text = (options & gdi::kEtoGlyphIndex) ? ByteUnits(bytes) : AnsiText(bytes);
  // For 5 characters and no box, the text fills words 4 to 6 and the advances start at word 7;
  // pairs then need 17 words in the record, single advances 12.
  const std::size_t dxAt = textAt + (count + 1) / 2;
  // Advances come in x, y pairs only when the record has room for them.
  const std::size_t values = (options & gdi::kEtoPdy) && dxAt + 2 * count <= p.Words() ? 2 * count : count;
  // MetafileDc::Text steps through dx by two when this option is set, so it must be cleared when
  // only single advances were read.
  if (values == count) options &= ~std::uint32_t{gdi::kEtoPdy};
  std::vector<double> dx;
  // Incomplete advances are dropped as a whole; with dx empty, MetafileDc::Text takes the widths
  // from the font.
  if (dxAt + values <= p.Words()) {
    dx.reserve(values);
    for (std::size_t i = 0; i < values; ++i) dx.push_back(p[dxAt + i]);
  }
  dc.Text(reference, text, options, box, dx);
}

// A packed DIB, decoded once its pixels are paid for; null when the budget
// cannot pay.
QImage PackedDib(MetafileDc& dc, ByteView packed) {
  if (!dc.SpendOnBitmap(DibPixels(packed))) return {};
  return DecodePackedDib(packed);
}

// The source y of the DIB calls counts from the bottom of a bottom-up bitmap.
QRectF DibSource(const QImage& image, ByteView dib, double x, double y, double w, double h) {
  const bool bottomUp = dib.U32(0) == 12 || dib.I32(8) > 0;
  // Flips the source rectangle to count from the top: in a bitmap 100 rows high, y = 10 and h = 20
  // become y = 70.
  if (bottomUp) y = image.height() - y - h;
  return QRectF(x, y, w, h);
}

// BITBLT and STRETCHBLT, with the old device bitmap or a DIB; without a
// bitmap they paint with the brush.
void BitBlt(MetafileDc& dc, const Params& p, std::uint16_t function, std::size_t recordWords) {
  const std::uint32_t rop = p.DWord(0);
  // Without a bitmap the record keeps a spare word and is this long.
  const bool hasBitmap = recordWords != static_cast<std::size_t>((function >> 8) + 3);
  // The spare word follows the source position, so the fields after it move up by one.
  const std::size_t shift = hasBitmap ? 0 : 1;
  const bool stretch = function == wmr::kStretchBlt || function == wmr::kDibStretchBlt;
  const auto decode = [&](ByteView bitmap) {
    // A one-bit device bitmap draws its 0 bits in the text colour, its 1 bits in the background colour.
    if (function == wmr::kBitBlt || function == wmr::kStretchBlt) {
      if (!dc.SpendOnBitmap(Bitmap16Pixels(bitmap))) return QImage();
      return DecodeBitmap16(bitmap, dc.TextColour(), dc.BkColour());
    }
    return PackedDib(dc, bitmap);
  };
  if (!stretch) {
    const QRectF src(p[3], p[2], p[5 + shift], p[4 + shift]);
    // This form has a single size, used for both source and destination, so nothing is scaled.
    const QRectF dst(p[7 + shift], p[6 + shift], src.width(), src.height());
    if (!hasBitmap) {
      dc.PatBlt(dst, rop);
      return;
    }
    const QImage image = decode(p.From(8));
    if (!image.isNull()) dc.Bitmap(dst, image, src, rop);
    return;
  }
  const QRectF src(p[5], p[4], p[3], p[2]);
  const QRectF dst(p[9 + shift], p[8 + shift], p[7 + shift], p[6 + shift]);
  if (!hasBitmap) {
    dc.PatBlt(dst, rop);
    return;
  }
  const QImage image = decode(p.From(10));
  if (!image.isNull()) dc.Bitmap(dst, image, src, rop);
}

void StretchDib(MetafileDc& dc, const Params& p) {
  const ByteView dib = p.From(11);
  const QImage image = PackedDib(dc, dib);
  if (image.isNull()) return;
  const QRectF dst(p[10], p[9], p[8], p[7]);
  // The same view that was decoded goes to DibSource, which reads the row direction from its
  // header.
  dc.Bitmap(dst, image, DibSource(image, dib, p[6], p[5], p[4], p[3]), p.DWord(0));
}

void SetDibToDev(MetafileDc& dc, const Params& p) {
  const ByteView dib = p.From(9);
  const QImage image = PackedDib(dc, dib);
  if (image.isNull()) return;
  const double w = p[6];
  const double h = p[5];
  // This record carries no raster operation of its own, so a fixed one is passed. Source and
  // destination share one size.
  dc.Bitmap(QRectF(p[8], p[7], w, h), image, DibSource(image, dib, p[4], p[3], w, h), 0x00CC0020);
}

void PlayRecord(MetafileDc& dc, const WmfLayout& layout, std::uint16_t function, ByteView r) {
  const Params p(r);
  const int slotCount = layout.objectCount;
  switch (function) {
    case wmr::kSaveDc: dc.SaveDc(); break;
    case wmr::kRestoreDc: dc.RestoreDc(p[0]); break;
    case wmr::kSetBkMode: dc.SetBkMode(p[0]); break;
    case wmr::kSetMapMode: dc.SetMapMode(p[0]); break;
    case wmr::kSetRop2: dc.SetRop2(p[0]); break;
    case wmr::kSetPolyFillMode: dc.SetPolyFillMode(p[0]); break;
    case wmr::kSetTextAlign: dc.SetTextAlign(p.Word(0)); break;
    case wmr::kSetBkColor: dc.SetBkColour(ColourRef(p.DWord(0))); break;
    case wmr::kSetTextColor: dc.SetTextColour(ColourRef(p.DWord(0))); break;
    case wmr::kSetWindowOrg: dc.SetWindowOrg(p.Point(0)); break;
    case wmr::kSetWindowExt: dc.SetWindowExt(QSizeF(p[1], p[0])); break;
    case wmr::kSetViewportOrg: dc.SetViewportOrg(p.Point(0)); break;
    case wmr::kSetViewportExt: dc.SetViewportExt(QSizeF(p[1], p[0])); break;
    case wmr::kOffsetWindowOrg: dc.OffsetWindowOrg(p.Point(0)); break;
    case wmr::kScaleWindowExt: dc.ScaleWindowExt(p[3], p[2], p[1], p[0]); break;
    case wmr::kOffsetViewportOrg: dc.OffsetViewportOrg(p.Point(0)); break;
    case wmr::kScaleViewportExt: dc.ScaleViewportExt(p[3], p[2], p[1], p[0]); break;
    case wmr::kLineTo: dc.LineTo(p.Point(0)); break;
    case wmr::kMoveTo: dc.MoveTo(p.Point(0)); break;
    case wmr::kExcludeClipRect: dc.ExcludeClipRect(p.Box(0)); break;
    case wmr::kIntersectClipRect: dc.IntersectClipRect(p.Box(0)); break;
    case wmr::kRectangle: dc.Rectangle(p.Box(0)); break;
    case wmr::kEllipse: dc.Ellipse(p.Box(0)); break;
    case wmr::kRoundRect: dc.RoundRect(p.Box(2), QSizeF(p[1], p[0])); break;
    case wmr::kArc: dc.Arc(MetafileDc::ArcKind::kArc, p.Box(4), p.Point(2), p.Point(0)); break;
    case wmr::kPie: dc.Arc(MetafileDc::ArcKind::kPie, p.Box(4), p.Point(2), p.Point(0)); break;
    case wmr::kChord: dc.Arc(MetafileDc::ArcKind::kChord, p.Box(4), p.Point(2), p.Point(0)); break;
    case wmr::kSetPixel: dc.SetPixel(p.Point(2), ColourRef(p.DWord(0))); break;
    case wmr::kPolygon: dc.Polygon(Points(p, 1, p.Word(0))); break;
    case wmr::kPolyline: dc.Polyline(Points(p, 1, p.Word(0))); break;
    case wmr::kPolyPolygon: {
      const std::size_t count = p.Word(0);
      // The point counts come first, then the points of every polygon in turn. With two polygons
      // of 3 and 4 points, the first starts at word 3 and the second at word 9.
      std::size_t next = 1 + count;
      std::vector<QPolygonF> polygons;
      for (std::size_t i = 0; i < count && next < p.Words(); ++i) {
        const std::size_t n = p.Word(1 + i);
        polygons.push_back(Points(p, next, n));
        next += 2 * n;
      }
      dc.PolyPolygon(polygons);
      break;
    }
    case wmr::kTextOut: Text(dc, p, false); break;
    case wmr::kExtTextOut: Text(dc, p, true); break;
    case wmr::kSelectObject: dc.SelectObject(p.Word(0)); break;
    case wmr::kSelectClipRegion: dc.SelectObject(p.Word(0)); break;
    case wmr::kDeleteObject: dc.DeleteObject(p.Word(0)); break;
    case wmr::kCreatePenIndirect: {
      MetaPen pen;
      pen.style = p.Word(0);
      pen.width = p[1];
      pen.colour = ColourRef(p.DWord(3));
      pen.simple = true;
      dc.AddObject(pen, slotCount);
      break;
    }
    case wmr::kCreateBrushIndirect: {
      MetaBrush brush;
      brush.style = p.Word(0);
      brush.colour = ColourRef(p.DWord(1));
      brush.hatch = p.Word(3);
      dc.AddObject(brush, slotCount);
      break;
    }
    case wmr::kDibCreatePatternBrush: {
      MetaBrush brush;
      brush.style = 5;
      brush.colour = Qt::black;
      // The pattern may be null when the bitmap is unreadable or the budget is spent. The brush is
      // added all the same, because later records name objects by slot number.
      brush.pattern = PackedDib(dc, p.From(2));
      dc.AddObject(brush, slotCount);
      break;
    }
    case wmr::kCreateFontIndirect: dc.AddObject(LogFont(p), slotCount); break;
    case wmr::kCreateRegion: dc.AddObject(Region(p), slotCount); break;
    case 0x00F7:  // palette
    case 0x01F9:  // pattern brush of an old device-dependent bitmap
      // Nothing is drawn with these objects, but each must still take its slot, or the numbers
      // used by later records would point at the wrong objects.
      dc.AddObject(std::monostate{}, slotCount);
      break;
    case wmr::kFillRegion:
    case wmr::kPaintRegion: {
      const MetaObject* region = dc.Object(p.Word(0));
      // A slot may be empty or hold another kind of object; the record is then skipped.
      const auto* area = region ? std::get_if<MetaRegion>(region) : nullptr;
      if (!area) break;
      if (function == wmr::kPaintRegion) {
        dc.FillLogicalRegion(area->area, dc.CurrentBrush());
      } else if (const MetaObject* brush = dc.Object(p.Word(1))) {
        if (const auto* fill = std::get_if<MetaBrush>(brush)) dc.FillLogicalRegion(area->area, *fill);
      }
      break;
    }
    case wmr::kPatBlt: dc.PatBlt(QRectF(p[5], p[4], p[3], p[2]), p.DWord(0)); break;
    case wmr::kBitBlt:
    case wmr::kStretchBlt:
      // The old forms are not checked when the file is read: too short, they are left out.
      if (p.Words() >= (function == wmr::kBitBlt ? 9u : 11u)) BitBlt(dc, p, function, r.Size() / 2);
      break;
    case wmr::kDibBitBlt:
    case wmr::kDibStretchBlt: BitBlt(dc, p, function, r.Size() / 2); break;
    case wmr::kStretchDib: StretchDib(dc, p); break;
    // Flood fills too short for their parameters are left out.
    case wmr::kFloodFill:
      if (p.Words() >= 4) dc.FloodFill(p.Point(2), ColourRef(p.DWord(0)), false);
      break;
    case wmr::kExtFloodFill:
      if (p.Words() >= 5) dc.FloodFill(p.Point(3), ColourRef(p.DWord(1)), p.Word(0) == 1);
      break;
    case wmr::kSetDibToDev: SetDibToDev(dc, p); break;
    default: break;  // other records do not change what we draw
  }
}

}  // namespace

std::size_t PlayWmfRecords(QPainter& painter, ByteView file, const WmfLayout& layout, int width, int height) {
  if (width <= 0 || height <= 0 || layout.windowWidth == 0 || layout.windowHeight == 0) return 0;
  // Both resolutions are 96 pixels per inch, given per millimetre: about 3.78.
  MetafileDc dc(painter, QTransform(), 96 / 25.4, 96 / 25.4);
  dc.FixViewport(QRectF(layout.windowLeft, layout.windowTop, layout.windowWidth, layout.windowHeight),
                 QSizeF(width, height));
  std::size_t at = layout.recordsStart;
  while (at + 6 <= layout.recordsEnd && !dc.Exhausted()) {
    // The size is stored in 16-bit words; widening before doubling keeps a large value from
    // overflowing.
    const std::uint64_t size = std::uint64_t{file.U32(at)} * 2;
    const std::uint16_t function = file.U16(at + 4);
    // A size below the six header bytes would stall the loop or misread the next record, and one
    // past the end cannot be played. Either stops playback, keeping what has been drawn.
    if (size < 6 || size > layout.recordsEnd - at || function == wmr::kEof) break;
    PlayRecord(dc, layout, function, file.Sub(at, size));
    at += static_cast<std::size_t>(size);
  }
  return dc.Work();
}
