// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Playing the records of an enhanced metafile. Every record was checked for
// size when the file was loaded; fields are still read through ByteView so
// that nothing here can read outside its record.
#include <QImage>
#include <QPainter>
#include <algorithm>

#include "platform/metafile/MetafileDc.h"
#include "platform/metafile/MetafileRecords.h"
#include "platform/metafile/MetafileText.h"

namespace {

// A COLORREF keeps red in its lowest byte, so 0x00FF8000 gives red 0, green 128 and blue 255. The
// fourth byte is dropped and the colour is opaque.
QColor ColourRef(std::uint32_t value) {
  return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                static_cast<int>((value >> 16) & 0xFF));
}

// Two signed 32-bit coordinates, x first and y four bytes on; a double holds both exactly.
QPointF PointL(ByteView r, std::size_t at) { return QPointF(r.I32(at), r.I32(at + 4)); }

// Four fields, left, top, right and bottom, read as two corners. Normalizing swaps reversed edges:
// 10, 20, 4, 8 becomes x 4, y 8, width 6, height 12. Callers that need a negative extent kept
// build their rectangle themselves instead.
QRectF RectL(ByteView r, std::size_t at) { return QRectF(PointL(r, at), PointL(r, at + 8)).normalized(); }

// count points at `at`, of 32-bit or 16-bit coordinates, as far as the
// record holds them.
QPolygonF Points(ByteView r, std::size_t at, std::uint64_t count, bool small) {
  // Bytes for one point: two 16-bit or two 32-bit coordinates.
  const std::size_t step = small ? 4 : 8;
  // The count comes straight from the record, so it is cut to the whole points that fit before
  // anything is reserved. With 40 bytes and at = 28, 32-bit points give (40 - 28) / 8 = 1,
  // whatever the record claims. The test of at comes first because the subtraction is unsigned and
  // would wrap.
  count = std::min<std::uint64_t>(count, at < r.Size() ? (r.Size() - at) / step : 0);
  QPolygonF points;
  points.reserve(static_cast<qsizetype>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t p = at + static_cast<std::size_t>(i) * step;
    points.append(small ? QPointF(r.I16(p), r.I16(p + 2)) : PointL(r, p));
  }
  return points;
}

// The record holds one count for each polygon from byte 32, then the points of all polygons in a
// single run. The run is read once through Points and then cut into pieces by the counts.
std::vector<QPolygonF> PolyPoints(ByteView r, bool small) {
  const std::uint32_t polygons = r.U32(24);
  const std::uint32_t total = r.U32(28);
  const std::size_t countsAt = 32;
  // Worked out in 64 bits: 0x40000000 polygons times 4 would wrap to 0 in 32 bits and pass the
  // test below.
  const std::uint64_t pointsAt = countsAt + std::uint64_t{polygons} * 4;
  // This also bounds the loop below, since the counts of all the polygons then lie inside the
  // record.
  if (pointsAt > r.Size()) return {};
  const QPolygonF all = Points(r, static_cast<std::size_t>(pointsAt), total, small);
  std::vector<QPolygonF> result;
  qsizetype next = 0;
  for (std::uint32_t i = 0; i < polygons; ++i) {
    const std::uint32_t n = r.U32(countsAt + std::size_t{i} * 4);
    // Stops at the first polygon that wants more points than are left, keeping those before it.
    // Counts 3 and 4 over 5 points give one polygon of 3, since 4 is more than the remaining 2.
    if (n > all.size() - next) break;
    result.push_back(all.mid(next, n));
    next += n;
  }
  return result;
}

// Rectangles of region data in reference-device pixels.
std::vector<QRectF> RegionData(ByteView r, std::size_t at, std::uint32_t bytes) {
  // The data opens with a 32-byte header whose third field is the number of rectangles; the
  // rectangles follow at 16 bytes apiece.
  const ByteView data = r.Sub(at, bytes);
  const std::uint32_t count = data.U32(8);
  std::vector<QRectF> rects;
  // The count is not trusted alone: the loop ends at the last rectangle that fits whole, so 64
  // bytes of data yield at most two.
  for (std::uint64_t i = 0; i < count && data.Has(32 + i * 16, 16); ++i) {
    rects.push_back(RectL(data, static_cast<std::size_t>(32 + i * 16)));
  }
  return rects;
}

// Joins the rectangles into one path. Winding fill keeps places where rectangles overlap filled,
// where the odd-even rule would leave holes. It relies on RectL having normalized them, so that
// they all run the same way round and do not cancel out.
QPainterPath RegionArea(const std::vector<QRectF>& rects) {
  QPainterPath area;
  area.setFillRule(Qt::WindingFill);
  for (const QRectF& rect : rects) area.addRect(rect);
  return area;
}

// The bitmap whose header and bits four fields from infoField name, decoded
// once its pixels are paid for; null when they lie outside the record or the
// budget cannot pay.
QImage RecordDib(MetafileDc& dc, ByteView r, std::size_t infoField) {
  const std::uint32_t infoAt = r.U32(infoField);
  const std::uint32_t infoSize = r.U32(infoField + 4);
  const std::uint32_t bitsAt = r.U32(infoField + 8);
  const std::uint32_t bitsSize = r.U32(infoField + 12);
  // An info size of 0 means the record carries no bitmap. Callers that must tell this from a
  // bitmap that failed look at the size field themselves, as both give a null image.
  if (infoSize == 0 || !r.Has(infoAt, infoSize) || !r.Has(bitsAt, bitsSize)) return {};
  const ByteView info = r.Sub(infoAt, infoSize);
  // The pixel count comes from the header alone, so a short record that claims a vast bitmap is
  // refused before any decoding starts.
  if (!dc.SpendOnBitmap(DibPixels(info))) return {};
  return DecodeDib(info, r.Sub(bitsAt, bitsSize));
}

// The source rectangle of a bitmap whose source y counts from the bottom
// row when the bitmap is stored bottom-up, as the DIB calls take it.
QRectF DibSource(const QImage& image, ByteView info, double x, double y, double w, double h) {
  // A header of 12 bytes is the old core header, which has no top-down form. In the longer headers
  // a positive height means bottom-up and a negative one top-down.
  const bool bottomUp = info.U32(0) == 12 || info.I32(8) > 0;
  // Turns a distance from the bottom into one from the top: with 100 rows, y 10 and h 20, the
  // source starts at row 100 - 10 - 20 = 70.
  if (bottomUp) y = image.height() - y - h;
  return QRectF(x, y, w, h);
}

// Reads a LOGFONTW laid out from at. The height keeps its sign, which in a LOGFONT tells character
// height from cell height. The orientation at offset 12 and the three bytes at 24 to 26 are not
// read. The face name takes the last 64 bytes, so the whole needs 92 bytes from at.
MetaFont LogFont(ByteView r, std::size_t at) {
  MetaFont font;
  font.height = r.I32(at);
  font.width = r.I32(at + 4);
  font.escapement = r.I32(at + 8);
  font.weight = r.I32(at + 16);
  font.italic = r.U8(at + 20) != 0;
  font.underline = r.U8(at + 21) != 0;
  font.strikeOut = r.U8(at + 22) != 0;
  font.charset = r.U8(at + 23);
  font.pitchAndFamily = r.U8(at + 27);
  font.face = Utf16Text(r.Sub(at + 28, 64), 32, true);
  return font;
}

// Advances of count characters at dxAt, x and y pairs with ETO_PDY; none
// when the record has no room for them.
std::vector<double> Advances(ByteView r, std::uint32_t dxAt, std::uint32_t count, std::uint32_t options) {
  // With ETO_PDY the result stays interleaved, x then y for each character, so 5 characters give
  // 10 values. The product is 64-bit so that a large count cannot wrap.
  const std::uint64_t values = std::uint64_t{count} * ((options & gdi::kEtoPdy) ? 2 : 1);
  std::vector<double> dx;
  // An offset of 0 means the record gives no advances. The array is taken whole or not at all, so
  // the result is never a part of it.
  if (dxAt == 0 || !r.Has(dxAt, values * 4)) return dx;
  dx.reserve(static_cast<std::size_t>(values));
  for (std::uint64_t i = 0; i < values; ++i) dx.push_back(r.I32(dxAt + i * 4));
  return dx;
}

// The string of a text record: UTF-16 or bytes, glyph indices as they are.
QString RecordText(ByteView r, std::uint32_t at, std::uint32_t count, std::uint32_t options, bool wide) {
  // A wide character takes two bytes, so the byte length is worked out in 64 bits before the view
  // is cut.
  if (wide) return Utf16Text(r.Sub(at, std::uint64_t{count} * 2), count, false);
  const ByteView bytes = r.Sub(at, count);
  // Glyph indices and small characters are not in the code page of the text, so they bypass
  // AnsiText.
  return (options & (gdi::kEtoGlyphIndex | gdi::kEtoSmallChars)) ? ByteUnits(bytes) : AnsiText(bytes);
}

// One string of EXTTEXTOUT or POLYTEXTOUT, its fields at `at`; returns the
// size of those fields, which leave out the rectangle with ETO_NO_RECT.
std::size_t TextAt(MetafileDc& dc, ByteView r, std::size_t at, bool wide) {
  // From at the fields are the reference point, the count, the string offset, the options, an
  // optional rectangle and the advance offset. The two offsets count from the start of the record,
  // not from at, which is why the whole record is passed on.
  const QPointF reference = PointL(r, at);
  const std::uint32_t count = r.U32(at + 8);
  const std::uint32_t options = r.U32(at + 16);
  const bool noRect = options & gdi::kEtoNoRect;
  // The advance offset follows the rectangle, so it moves up by 16 bytes, from 36 to 20, when the
  // rectangle is left out.
  const std::uint32_t dxAt = r.U32(at + (noRect ? 20 : 36));
  std::optional<QRectF> box;
  if (!noRect) box = RectL(r, at + 20);
  dc.Text(reference, RecordText(r, r.U32(at + 12), count, options, wide), options, box,
          Advances(r, dxAt, count, options));
  // The caller steps by this: 8 for the point and 4 for each of four fields make 24, and the
  // rectangle adds 16.
  return noRect ? 24 : 40;
}

// The string count is at 36 and the first block of fields at 40. Blocks differ in length, so each
// one is found by adding the size TextAt returned for the one before.
void PolyTextOut(MetafileDc& dc, ByteView r, bool wide) {
  const std::uint32_t strings = r.U32(36);
  std::size_t at = 40;
  // Tests for the shorter 24-byte form, as the options that tell the forms apart lie inside it.
  // The budget is looked at between strings, so that a long list stops once it is spent.
  for (std::uint32_t i = 0; i < strings && r.Has(at, 24) && !dc.Exhausted(); ++i) at += TextAt(dc, r, at, wide);
}

// SMALLTEXTOUT: one string without advances, its characters one byte each
// with ETO_SMALL_CHARS.
void SmallTextOut(MetafileDc& dc, ByteView r) {
  // Unlike the other text records, this one holds no string offset: the characters come right
  // after the fixed fields, or after the rectangle when there is one.
  const std::uint32_t count = r.U32(16);
  const std::uint32_t options = r.U32(20);
  const bool noRect = options & gdi::kEtoNoRect;
  std::optional<QRectF> box;
  if (!noRect) box = RectL(r, 36);
  // The 16-byte rectangle moves the text from 36 to 52. Without ETO_SMALL_CHARS the characters are
  // UTF-16, hence the negated flag for wide.
  const QString text = RecordText(r, noRect ? 36 : 52, count, options, !(options & gdi::kEtoSmallChars));
  dc.Text(PointL(r, 8), text, options, box, {});
}

// Builds the pen from the fixed fields up to 52 and the dash lengths after them, then stores it
// under the handle at 8. Byte 12 starts the four fields that locate a pattern bitmap. Unlike
// CREATEPEN, it does not set the simple flag.
void CreateExtPen(MetafileDc& dc, ByteView r) {
  MetaPen pen;
  const std::uint32_t style = r.U32(28);
  const bool geometric = style & 0x10000;
  // Drops the geometric bit, already taken above, and keeps the line style, caps and joins.
  pen.style = style & 0xFFFF;
  pen.width = geometric ? r.U32(32) : 0;  // cosmetic pens are one pixel wide
  pen.colour = ColourRef(r.U32(40));
  const std::uint32_t brushStyle = r.U32(36);
  // Only the low four bits name the line style, so caps and joins survive the change: 0x102
  // becomes 0x105.
  if (brushStyle == 1) pen.style = (pen.style & ~0xFu) | 5;  // a hollow brush draws nothing
  // Geometric pens stroke with their brush's hatch or pattern; cosmetic
  // ones stay solid whatever their brush.
  if (geometric && brushStyle == 2) {  // hatched
    MetaBrush hatch;
    hatch.style = brushStyle;
    hatch.colour = pen.colour;
    hatch.hatch = r.U32(44);
    pen.brush = hatch;
  } else if (geometric && (brushStyle == 3 || brushStyle == 5 || brushStyle == 6)) {  // a bitmap or DIB pattern
    MetaBrush pattern;
    // The three pattern kinds get one brush style, because by here each is a decoded image.
    pattern.style = 5;
    pattern.colour = pen.colour;
    pattern.pattern = RecordDib(dc, r, 12);
    // When the pattern cannot be decoded the brush stays unset, and the pen keeps its plain
    // colour.
    if (!pattern.pattern.isNull()) pen.brush = pattern;
  }
  // Takes at most 16 dash lengths, and fewer if the record ends sooner, so a large count cannot
  // make the loop long.
  const std::uint32_t entries = std::min<std::uint32_t>(r.U32(48), 16);
  for (std::uint32_t i = 0; i < entries && r.Has(52 + i * 4, 4); ++i) pen.dashes.push_back(r.U32(52 + i * 4));
  dc.SetObject(r.U32(8), pen);
}

// Serves BITBLT and STRETCHBLT, whose fields agree up to byte 100; stretch says whether the source
// extent after that exists.
void BitBlt(MetafileDc& dc, ByteView r, bool stretch) {
  // Built from origin and extent without normalizing, so a negative width or height reaches the
  // drawing code as it is.
  const QRectF dst(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
  const std::uint32_t rop = r.U32(40);
  // A size of 0 at 88 is a blit with no source bitmap, which is still played with a null image,
  // since its raster operation may need just the brush and the destination.
  const QImage image = r.U32(88) ? RecordDib(dc, r, 84) : QImage();
  // BITBLT has no source extent and copies at the size of the destination.
  const double cx = stretch ? r.I32(100) : dst.width();
  const double cy = stretch ? r.I32(104) : dst.height();
  const QRectF src(r.I32(44), r.I32(48), cx, cy);
  if (r.U32(88) && image.isNull()) return;  // a bitmap we cannot read is left out
  dc.Bitmap(dst, image, src, rop);
}

// The destination's extent is at 72 and 76, after the raster operation and apart from its origin
// at 24. A source bitmap is required here, unlike in BitBlt.
void StretchDiBits(MetafileDc& dc, ByteView r) {
  const QImage image = RecordDib(dc, r, 48);
  if (image.isNull()) return;
  const QRectF dst(r.I32(24), r.I32(28), r.I32(72), r.I32(76));
  // The header is viewed again because the stored row order, which decides whether y is turned
  // over, is not kept in the decoded image.
  const QRectF src = DibSource(image, r.Sub(r.U32(48), r.U32(52)), r.I32(32), r.I32(36), r.I32(40), r.I32(44));
  dc.Bitmap(dst, image, src, r.U32(68));
}

// The source and the destination share one extent, so nothing is scaled. The record has no raster
// operation, so the copy is a plain SRCCOPY.
void SetDiBitsToDevice(MetafileDc& dc, ByteView r) {
  const QImage image = RecordDib(dc, r, 48);
  if (image.isNull()) return;
  const double w = r.I32(40);
  const double h = r.I32(44);
  const QRectF dst(r.I32(24), r.I32(28), w, h);
  const QRectF src = DibSource(image, r.Sub(r.U32(48), r.U32(52)), r.I32(32), r.I32(36), w, h);
  dc.Bitmap(dst, image, src, 0x00CC0020);
}

// A bitmap's header and bits named by four fields from infoField, or null
// images when the record has none or they lie outside it.
ByteView RecordPart(ByteView r, std::size_t field) { return r.Sub(r.U32(field), r.U32(field + 4)); }

// Null stands both for no mask and for a mask that could not be paid for or decoded. MaskBlt and
// PlgBlt tell these apart by testing the mask's size field afterwards.
QImage RecordMask(MetafileDc& dc, ByteView r, std::size_t infoField) {
  if (r.U32(infoField + 4) == 0) return {};
  const ByteView info = RecordPart(r, infoField);
  // A mask's rows are copied as they are, a byte for eight pixels.
  if (!dc.SpendOnPixels(DibPixels(info) / 8)) return {};
  return DecodeDibMask(info, RecordPart(r, infoField + 8));
}

// Blends with a constant opacity and, when the format asks, the bitmap's own
// premultiplied alpha; only source rectangles inside the bitmap are drawn.
void AlphaBlend(MetafileDc& dc, ByteView r) {
  // The bitmap is paid for from its header before it is decoded, as in RecordDib, but decoding
  // goes through the variant that keeps alpha.
  if (r.U32(88) == 0 || !dc.SpendOnBitmap(DibPixels(RecordPart(r, 84)))) return;
  const QImage image = DecodeDibWithAlpha(RecordPart(r, 84), RecordPart(r, 92));
  const QRectF dst(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
  // The corner and extent are widened to 64 bits, so that left + width below cannot overflow when
  // both are near the 32-bit limit.
  const std::int64_t left = r.I32(44);
  const std::int64_t top = r.I32(48);
  const std::int64_t width = r.I32(100);
  const std::int64_t height = r.I32(104);
  if (image.isNull() || dst.width() <= 0 || dst.height() <= 0 || width <= 0 || height <= 0) return;
  if (left < 0 || top < 0 || left + width > image.width() || top + height > image.height()) return;
  const QRect src(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height));
  // The blend function starts at 40: byte 42 is the constant opacity, and the low bit of byte 43
  // asks for the bitmap's own alpha.
  const int constant = r.U8(42);
  const bool perPixel = (r.U8(43) & 1) != 0 && image.hasAlphaChannel();
  QImage part = image.copy(src).convertToFormat(QImage::Format_ARGB32);
  // Multiplies by constant / 255 and rounds to nearest: 100 at opacity 128 is (12800 + 127) / 255
  // = 50.
  const auto scale = [constant](int value) { return (value * constant + 127) / 255; };
  for (int y = 0; y < part.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(part.scanLine(y));
    for (int x = 0; x < part.width(); ++x) {
      const QRgb p = row[x];
      const int alpha = scale(perPixel ? qAlpha(p) : 255);
      // A premultiplied pixel may not have a channel above its alpha. A bitmap may break that
      // rule, so red 200 with alpha 100 at full opacity is cut to 100.
      row[x] = qRgba(std::min(scale(qRed(p)), alpha), std::min(scale(qGreen(p)), alpha),
                     std::min(scale(qBlue(p)), alpha), alpha);
    }
  }
  // The channels already hold premultiplied values, so the format is just relabelled; converting
  // would multiply by alpha a second time.
  part.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
  // The part was cut out above, so its own source rectangle starts at 0, 0.
  dc.Bitmap(dst, part, QRectF(0, 0, src.width(), src.height()), 0x00CC0020);
}

// Copies the bitmap but for the pixels of one colour.
void TransparentBlt(MetafileDc& dc, ByteView r) {
  QImage keyed = RecordDib(dc, r, 84);
  // Keying loops over every pixel; in the sanitizing builds that fuzz the
  // player it is the costliest work a bitmap has, so it counts as six passes.
  if (keyed.isNull() || !dc.SpendOnPixels(6 * std::int64_t{keyed.width()} * keyed.height())) return;
  // Decoded pixels are bytes red, green, blue, 255: a COLORREF in their low
  // three bytes, and opaque alpha in the fourth, so they are keyed in place.
  keyed.reinterpretAsFormat(QImage::Format_RGBA8888);
  // The key is compared on its three colour bytes, which leaves out the alpha that decoding set to
  // 255.
  const std::uint32_t key = r.U32(40) & 0xFFFFFF;
  const int width = keyed.width();
  for (int y = 0; y < keyed.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(keyed.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // Clearing the whole word also clears alpha, which makes the pixel fully transparent.
      if ((row[x] & 0xFFFFFF) == key) row[x] = 0;
    }
  }
  const QRectF dst(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
  dc.Bitmap(dst, keyed, QRectF(r.I32(44), r.I32(48), r.I32(100), r.I32(104)), 0x00CC0020);
}

// The vertices start at 36, with the index groups behind them. A shape names its corners by vertex
// number, so one vertex can serve several shapes.
void GradientFill(MetafileDc& dc, ByteView r) {
  const std::uint64_t vertices = r.U32(24);
  const std::uint64_t shapes = r.U32(28);
  const std::uint32_t mode = r.U32(32);
  constexpr std::uint64_t kVertexSize = 16;
  // Modes 0 and 1 are rectangles and 2 is triangles. A vertex array that does not fit drops the
  // whole record, so below only the indices need checking.
  if (mode > 2 || !r.Has(36, vertices * kVertexSize)) return;
  const std::uint64_t indexAt = 36 + vertices * kVertexSize;
  // A triangle is three 32-bit indices, a rectangle two opposite corners.
  const std::uint64_t step = mode == 2 ? 12 : 8;
  const auto corner = [&](std::uint32_t i) { return PointL(r, static_cast<std::size_t>(36 + i * kVertexSize)); };
  // Colour channels are 16 bits, of which the device keeps the high byte.
  const auto colour = [&](std::uint32_t i) {
    const std::uint64_t at = 36 + i * kVertexSize + 8;
    // The colour follows the vertex's x and y, and 0xFF00 becomes 255. The fourth channel, alpha,
    // is not read.
    return QColor(r.U16(at) >> 8, r.U16(at + 2) >> 8, r.U16(at + 4) >> 8);
  };
  // Ends at the last shape that fits whole, or as soon as the budget is spent.
  for (std::uint64_t s = 0; s < shapes && r.Has(indexAt + s * step, step) && !dc.Exhausted(); ++s) {
    const std::uint64_t at = indexAt + s * step;
    const std::uint32_t a = r.U32(at);
    const std::uint32_t b = r.U32(at + 4);
    if (mode != 2) {
      // An index past the last vertex loses that shape alone; the later ones are still drawn.
      if (a >= vertices || b >= vertices) continue;
      // Mode 1 runs the colours from top to bottom, mode 0 from left to right.
      dc.GradientRectangle(corner(a), colour(a), corner(b), colour(b), mode == 1);
      continue;
    }
    const std::uint32_t c = r.U32(at + 8);
    if (a >= vertices || b >= vertices || c >= vertices) continue;
    const QColor colours[3] = {colour(a), colour(b), colour(c)};
    dc.GradientTriangle(QPolygonF({corner(a), corner(b), corner(c)}), colours);
  }
}

// A blit through a one-bit mask, with one raster operation where the mask is set and another where
// it is clear. The source has no extent of its own and takes that of the destination.
void MaskBlt(MetafileDc& dc, ByteView r) {
  const QImage image = r.U32(88) ? RecordDib(dc, r, 84) : QImage();
  if (r.U32(88) && image.isNull()) return;
  const QRectF dst(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
  const QRectF src(r.I32(44), r.I32(48), dst.width(), dst.height());
  const std::uint32_t rop4 = r.U32(40);
  const QImage mask = RecordMask(dc, r, 112);
  if (r.U32(116) && mask.isNull()) return;  // a mask we cannot read is not left out of the copy
  if (mask.isNull()) {
    // The top byte of the code holds the background operation, which means nothing without a mask;
    // the low 24 bits are an ordinary raster operation.
    dc.Bitmap(dst, image, src, rop4 & 0x00FFFFFF);
    return;
  }
  dc.MaskedBitmap(dst, image, src, mask, QPointF(r.I32(100), r.I32(104)), rop4);
}

// Maps a rectangle onto a parallelogram given by three corners: upper left, upper right and lower
// left. A source bitmap is required, and a mask that is named but unreadable drops the record.
void PlgBlt(MetafileDc& dc, ByteView r) {
  const QImage image = RecordDib(dc, r, 96);
  if (image.isNull()) return;
  const QPolygonF corners({PointL(r, 24), PointL(r, 32), PointL(r, 40)});
  const QRectF src(r.I32(48), r.I32(52), r.I32(56), r.I32(60));
  const QImage mask = RecordMask(dc, r, 124);
  if (r.U32(128) && mask.isNull()) return;
  dc.ParallelogramBitmap(corners, image, src, mask, QPointF(r.I32(112), r.I32(116)));
}

// The six floats come in the order QTransform takes them, with the translation last, and both
// multiply row vectors, so nothing is transposed.
QTransform XForm(ByteView r, std::size_t at) {
  return QTransform(r.F32(at), r.F32(at + 4), r.F32(at + 8), r.F32(at + 12), r.F32(at + 16), r.F32(at + 20));
}

// Turns one record into calls on dc, which holds all the state that lasts between records, such as
// the objects, the transforms and the clip. Offsets count from the start of the record, including
// its 8 bytes of type and size, so the first parameter is at 8.
void PlayRecord(MetafileDc& dc, std::uint32_t type, ByteView r) {
  switch (type) {
    case emr::kPolyBezier: dc.PolyBezier(Points(r, 28, r.U32(24), false)); break;
    case emr::kPolygon: dc.Polygon(Points(r, 28, r.U32(24), false)); break;
    case emr::kPolyline: dc.Polyline(Points(r, 28, r.U32(24), false)); break;
    case emr::kPolyBezierTo: dc.PolyBezierTo(Points(r, 28, r.U32(24), false)); break;
    case emr::kPolylineTo: dc.PolylineTo(Points(r, 28, r.U32(24), false)); break;
    case emr::kPolyBezier16: dc.PolyBezier(Points(r, 28, r.U32(24), true)); break;
    case emr::kPolygon16: dc.Polygon(Points(r, 28, r.U32(24), true)); break;
    case emr::kPolyline16: dc.Polyline(Points(r, 28, r.U32(24), true)); break;
    case emr::kPolyBezierTo16: dc.PolyBezierTo(Points(r, 28, r.U32(24), true)); break;
    case emr::kPolylineTo16: dc.PolylineTo(Points(r, 28, r.U32(24), true)); break;
    case emr::kPolyPolyline: dc.PolyPolyline(PolyPoints(r, false)); break;
    case emr::kPolyPolygon: dc.PolyPolygon(PolyPoints(r, false)); break;
    case emr::kPolyPolyline16: dc.PolyPolyline(PolyPoints(r, true)); break;
    case emr::kPolyPolygon16: dc.PolyPolygon(PolyPoints(r, true)); break;
    case emr::kPolyDraw:
    case emr::kPolyDraw16: {
      const bool small = type == emr::kPolyDraw16;
      const std::uint32_t count = r.U32(24);
      const QPolygonF points = Points(r, 28, count, small);
      // The type bytes follow the points. Five 16-bit points end at 28 + 20 = 48, where the types
      // begin.
      const std::size_t typesAt = 28 + static_cast<std::size_t>(points.size()) * (small ? 4 : 8);
      std::vector<std::uint8_t> types;
      // If the record ends early there are fewer types than points.
      for (qsizetype i = 0; i < points.size() && r.Has(typesAt + i, 1); ++i) types.push_back(r.U8(typesAt + i));
      dc.PolyDraw(points, types);
      break;
    }
    case emr::kSetWindowExtEx: dc.SetWindowExt(QSizeF(r.I32(8), r.I32(12))); break;
    case emr::kSetWindowOrgEx: dc.SetWindowOrg(PointL(r, 8)); break;
    case emr::kSetViewportExtEx: dc.SetViewportExt(QSizeF(r.I32(8), r.I32(12))); break;
    case emr::kSetViewportOrgEx: dc.SetViewportOrg(PointL(r, 8)); break;
    case emr::kSetPixelV: dc.SetPixel(PointL(r, 8), ColourRef(r.U32(16))); break;
    case emr::kSetMapMode: dc.SetMapMode(r.I32(8)); break;
    case emr::kSetBkMode: dc.SetBkMode(r.I32(8)); break;
    case emr::kSetPolyFillMode: dc.SetPolyFillMode(r.I32(8)); break;
    case emr::kSetRop2: dc.SetRop2(r.I32(8)); break;
    case emr::kSetTextAlign: dc.SetTextAlign(r.U32(8)); break;
    case emr::kSetTextColor: dc.SetTextColour(ColourRef(r.U32(8))); break;
    case emr::kSetBkColor: dc.SetBkColour(ColourRef(r.U32(8))); break;
    case emr::kOffsetClipRgn: dc.OffsetClip(PointL(r, 8)); break;
    case emr::kMoveToEx: dc.MoveTo(PointL(r, 8)); break;
    case emr::kExcludeClipRect: dc.ExcludeClipRect(RectL(r, 8)); break;
    case emr::kIntersectClipRect: dc.IntersectClipRect(RectL(r, 8)); break;
    case emr::kScaleViewportExtEx: dc.ScaleViewportExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case emr::kScaleWindowExtEx: dc.ScaleWindowExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case emr::kSaveDc: dc.SaveDc(); break;
    case emr::kRestoreDc: dc.RestoreDc(r.I32(8)); break;
    case emr::kSetWorldTransform: dc.SetWorldTransform(XForm(r, 8)); break;
    case emr::kModifyWorldTransform: dc.ModifyWorldTransform(XForm(r, 8), r.I32(32)); break;
    case emr::kSelectObject: dc.SelectObject(r.U32(8)); break;
    case emr::kCreatePen: {
      MetaPen pen;
      pen.style = r.U32(12);
      pen.width = r.I32(16);
      pen.colour = ColourRef(r.U32(24));
      // Set for CREATEPEN alone, so that dc can tell this pen from one made by EXTCREATEPEN.
      pen.simple = true;
      dc.SetObject(r.U32(8), pen);
      break;
    }
    case emr::kCreateBrushIndirect: {
      MetaBrush brush;
      brush.style = r.U32(12);
      brush.colour = ColourRef(r.U32(16));
      brush.hatch = r.U32(20);
      dc.SetObject(r.U32(8), brush);
      break;
    }
    case emr::kCreateMonoBrush:
    case emr::kCreateDibPatternBrushPt: {
      MetaBrush brush;
      brush.style = 5;
      brush.colour = Qt::black;
      // The brush is stored even when the pattern is null, so the handle does not keep an older
      // object.
      brush.pattern = RecordDib(dc, r, 16);
      dc.SetObject(r.U32(8), brush);
      break;
    }
    case emr::kExtCreatePen: CreateExtPen(dc, r); break;
    case emr::kExtCreateFontIndirectW: dc.SetObject(r.U32(8), LogFont(r, 12)); break;
    case emr::kDeleteObject: dc.DeleteObject(r.U32(8)); break;
    case emr::kAngleArc: dc.AngleArc(PointL(r, 8), r.U32(16), r.F32(20), r.F32(24)); break;
    case emr::kEllipse: dc.Ellipse(RectL(r, 8)); break;
    case emr::kRectangle: dc.Rectangle(RectL(r, 8)); break;
    case emr::kRoundRect: dc.RoundRect(RectL(r, 8), QSizeF(r.I32(24), r.I32(28))); break;
    case emr::kArc: dc.Arc(MetafileDc::ArcKind::kArc, RectL(r, 8), PointL(r, 24), PointL(r, 32)); break;
    case emr::kChord: dc.Arc(MetafileDc::ArcKind::kChord, RectL(r, 8), PointL(r, 24), PointL(r, 32)); break;
    case emr::kPie: dc.Arc(MetafileDc::ArcKind::kPie, RectL(r, 8), PointL(r, 24), PointL(r, 32)); break;
    case emr::kArcTo: dc.ArcTo(RectL(r, 8), PointL(r, 24), PointL(r, 32)); break;
    case emr::kLineTo: dc.LineTo(PointL(r, 8)); break;
    case emr::kSetArcDirection: dc.SetArcDirection(r.U32(8) == 2); break;
    case emr::kBeginPath: dc.BeginPath(); break;
    case emr::kEndPath: dc.EndPath(); break;
    case emr::kCloseFigure: dc.CloseFigure(); break;
    case emr::kFillPath: dc.FillPath(); break;
    case emr::kStrokeAndFillPath: dc.StrokeAndFillPath(); break;
    case emr::kStrokePath: dc.StrokePath(); break;
    case emr::kSelectClipPath: dc.SelectClipPath(r.I32(8)); break;
    case emr::kAbortPath: dc.AbortPath(); break;
    case emr::kFillRgn: {
      // The handle may name nothing, or a pen or font; the region is then left unfilled.
      const MetaObject* object = dc.Object(r.U32(28));
      const auto* brush = object ? std::get_if<MetaBrush>(object) : nullptr;
      if (brush) dc.FillDeviceRegion(RegionArea(RegionData(r, 32, r.U32(24))), *brush);
      break;
    }
    case emr::kPaintRgn: dc.FillDeviceRegion(RegionArea(RegionData(r, 28, r.U32(24))), dc.CurrentBrush()); break;
    case emr::kExtSelectClipRgn: {
      const int mode = r.I32(12);
      // No region data with RGN_COPY takes the clip away. With any other mode the record is passed
      // over.
      if (r.U32(8) == 0) {
        if (mode == gdi::kRgnCopy) dc.ResetClip();
      } else {
        dc.SelectDeviceClipRegion(RegionData(r, 16, r.U32(8)), mode);
      }
      break;
    }
    // Records too short for their fixed fields are left out.
    case emr::kAlphaBlend:
      // The rules in Metafile.cpp have no entry for this type or the five after it, so their sizes
      // are tested here first. The last field read ends at 108.
      if (r.Size() >= 108) AlphaBlend(dc, r);
      break;
    case emr::kTransparentBlt:
      if (r.Size() >= 108) TransparentBlt(dc, r);
      break;
    case emr::kGradientFill:
      if (r.Size() >= 36) GradientFill(dc, r);
      break;
    case emr::kMaskBlt:
      if (r.Size() >= 128) MaskBlt(dc, r);
      break;
    case emr::kPlgBlt:
      if (r.Size() >= 140) PlgBlt(dc, r);
      break;
    case emr::kExtFloodFill:
      if (r.Size() >= 24) dc.FloodFill(PointL(r, 8), ColourRef(r.U32(16)), r.U32(20) == 1);
      break;
    case emr::kBitBlt: BitBlt(dc, r, false); break;
    case emr::kStretchBlt: BitBlt(dc, r, true); break;
    case emr::kStretchDiBits: StretchDiBits(dc, r); break;
    case emr::kSetDiBitsToDevice: SetDiBitsToDevice(dc, r); break;
    // The text fields start at 36, after the bounds, the graphics mode and the two scales.
    case emr::kExtTextOutA: TextAt(dc, r, 36, false); break;
    case emr::kExtTextOutW: TextAt(dc, r, 36, true); break;
    case emr::kPolyTextOutA: PolyTextOut(dc, r, false); break;
    case emr::kPolyTextOutW: PolyTextOut(dc, r, true); break;
    case emr::kSmallTextOut: SmallTextOut(dc, r); break;
    default: break;  // other records do not change what we draw
  }
}

}  // namespace

// Plays the records of a file that MetafileImage::FromEmf has accepted onto a picture of width by
// height pixels, and returns the work spent. The painter is only borrowed.
std::size_t PlayEmfRecords(QPainter& painter, ByteView file, const EmfLayout& layout, int width, int height) {
  // An empty frame or picture has nothing to show, and the scale below would divide by zero.
  if (width <= 0 || height <= 0 || layout.frameWidth <= 0 || layout.frameHeight <= 0) return 0;
  // The frame's corner is moved to the origin before scaling. With frameLeft 50, frameWidth 200
  // and width 400, x 150 goes to 100 and then to 200.
  const QTransform base = QTransform::fromTranslate(-layout.frameLeft, -layout.frameTop) *
                          QTransform::fromScale(width / layout.frameWidth, height / layout.frameHeight);
  MetafileDc dc(painter, base, layout.pixelsPerMmX, layout.pixelsPerMmY);
  std::size_t at = layout.recordsStart;
  while (at + 8 <= layout.recordsEnd && !dc.Exhausted()) {
    const std::uint32_t type = file.U32(at);
    const std::uint32_t size = file.U32(at + 4);
    // A size of at least 8 makes the walk move on, and the upper bound keeps the record inside the
    // checked range.
    if (size < 8 || size > layout.recordsEnd - at) break;
    if (type == emr::kEof) break;
    PlayRecord(dc, type, file.Sub(at, size));
    at += size;
  }
  return dc.Work();
}
