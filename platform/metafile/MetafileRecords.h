// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// What the metafile loader and the two record players share: bounds-checked
// reading of little-endian fields, the record numbers, and what the loader
// found out about a file's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class QPainter;

// A view of bytes whose fields read as 0 outside it, so that a damaged record
// can at worst draw the wrong thing, never read past its end.
class ByteView {
 public:
  ByteView() = default;
  ByteView(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  const std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  bool Has(std::uint64_t offset, std::uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  ByteView Sub(std::uint64_t offset, std::uint64_t count) const {
    return Has(offset, count) ? ByteView(data_ + offset, static_cast<std::size_t>(count)) : ByteView();
  }

  std::uint8_t U8(std::uint64_t at) const { return Has(at, 1) ? data_[at] : 0; }
  std::uint16_t U16(std::uint64_t at) const {
    return Has(at, 2) ? static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8) : 0;
  }
  std::int16_t I16(std::uint64_t at) const { return static_cast<std::int16_t>(U16(at)); }
  std::uint32_t U32(std::uint64_t at) const {
    if (!Has(at, 4)) return 0;
    return std::uint32_t{data_[at]} | std::uint32_t{data_[at + 1]} << 8 | std::uint32_t{data_[at + 2]} << 16 |
           std::uint32_t{data_[at + 3]} << 24;
  }
  std::int32_t I32(std::uint64_t at) const { return static_cast<std::int32_t>(U32(at)); }
  float F32(std::uint64_t at) const {
    const std::uint32_t bits = U32(at);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Enhanced metafile record types.
namespace emr {
enum : std::uint32_t {
  kHeader = 1,
  kPolyBezier = 2,
  kPolygon = 3,
  kPolyline = 4,
  kPolyBezierTo = 5,
  kPolylineTo = 6,
  kPolyPolyline = 7,
  kPolyPolygon = 8,
  kSetWindowExtEx = 9,
  kSetWindowOrgEx = 10,
  kSetViewportExtEx = 11,
  kSetViewportOrgEx = 12,
  kEof = 14,
  kSetPixelV = 15,
  kSetMapMode = 17,
  kSetBkMode = 18,
  kSetPolyFillMode = 19,
  kSetRop2 = 20,
  kSetTextAlign = 22,
  kSetTextColor = 24,
  kSetBkColor = 25,
  kOffsetClipRgn = 26,
  kMoveToEx = 27,
  kExcludeClipRect = 29,
  kIntersectClipRect = 30,
  kScaleViewportExtEx = 31,
  kScaleWindowExtEx = 32,
  kSaveDc = 33,
  kRestoreDc = 34,
  kSetWorldTransform = 35,
  kModifyWorldTransform = 36,
  kSelectObject = 37,
  kCreatePen = 38,
  kCreateBrushIndirect = 39,
  kDeleteObject = 40,
  kAngleArc = 41,
  kEllipse = 42,
  kRectangle = 43,
  kRoundRect = 44,
  kArc = 45,
  kChord = 46,
  kPie = 47,
  kExtFloodFill = 53,
  kLineTo = 54,
  kArcTo = 55,
  kPolyDraw = 56,
  kSetArcDirection = 57,
  kBeginPath = 59,
  kEndPath = 60,
  kCloseFigure = 61,
  kFillPath = 62,
  kStrokeAndFillPath = 63,
  kStrokePath = 64,
  kSelectClipPath = 67,
  kAbortPath = 68,
  kFillRgn = 71,
  kPaintRgn = 74,
  kExtSelectClipRgn = 75,
  kBitBlt = 76,
  kStretchBlt = 77,
  kMaskBlt = 78,
  kPlgBlt = 79,
  kSetDiBitsToDevice = 80,
  kStretchDiBits = 81,
  kExtCreateFontIndirectW = 82,
  kExtTextOutA = 83,
  kExtTextOutW = 84,
  kPolyBezier16 = 85,
  kPolygon16 = 86,
  kPolyline16 = 87,
  kPolyBezierTo16 = 88,
  kPolylineTo16 = 89,
  kPolyPolyline16 = 90,
  kPolyPolygon16 = 91,
  kPolyDraw16 = 92,
  kCreateMonoBrush = 93,
  kCreateDibPatternBrushPt = 94,
  kExtCreatePen = 95,
  kAlphaBlend = 114,
  kTransparentBlt = 116,
  kGradientFill = 118,
};

// Text records beyond EXTTEXTOUT.
enum : std::uint32_t {
  kPolyTextOutA = 96,
  kPolyTextOutW = 97,
  kSmallTextOut = 108,
};
}  // namespace emr

// Windows metafile record functions.
namespace wmr {
enum : std::uint16_t {
  kEof = 0x0000,
  kSaveDc = 0x001E,
  kSetBkMode = 0x0102,
  kSetMapMode = 0x0103,
  kSetRop2 = 0x0104,
  kSetPolyFillMode = 0x0106,
  kRestoreDc = 0x0127,
  kDibCreatePatternBrush = 0x0142,
  kSelectClipRegion = 0x012C,
  kSelectObject = 0x012D,
  kSetTextAlign = 0x012E,
  kDeleteObject = 0x01F0,
  kSetBkColor = 0x0201,
  kSetTextColor = 0x0209,
  kSetWindowOrg = 0x020B,
  kSetWindowExt = 0x020C,
  kSetViewportOrg = 0x020D,
  kSetViewportExt = 0x020E,
  kOffsetWindowOrg = 0x020F,
  kOffsetViewportOrg = 0x0211,
  kLineTo = 0x0213,
  kMoveTo = 0x0214,
  kFillRegion = 0x0228,
  kPaintRegion = 0x012B,
  kCreatePenIndirect = 0x02FA,
  kCreateFontIndirect = 0x02FB,
  kCreateBrushIndirect = 0x02FC,
  kPolygon = 0x0324,
  kPolyline = 0x0325,
  kScaleWindowExt = 0x0410,
  kScaleViewportExt = 0x0412,
  kExcludeClipRect = 0x0415,
  kIntersectClipRect = 0x0416,
  kEllipse = 0x0418,
  kFloodFill = 0x0419,
  kRectangle = 0x041B,
  kSetPixel = 0x041F,
  kTextOut = 0x0521,
  kPolyPolygon = 0x0538,
  kExtFloodFill = 0x0548,
  kRoundRect = 0x061C,
  kPatBlt = 0x061D,
  kCreateRegion = 0x06FF,
  kArc = 0x0817,
  kPie = 0x081A,
  kChord = 0x0830,
  kBitBlt = 0x0922,
  kDibBitBlt = 0x0940,
  kExtTextOut = 0x0A32,
  kStretchBlt = 0x0B23,
  kDibStretchBlt = 0x0B41,
  kSetDibToDev = 0x0D33,
  kStretchDib = 0x0F43,
};
}  // namespace wmr

// Where an enhanced metafile's records lie and how its reference device maps
// onto the picture.
struct EmfLayout {
  std::size_t recordsStart = 0;  // first record after the header
  std::size_t recordsEnd = 0;    // just past the end-of-file record
  // The picture frame in reference-device pixels.
  double frameLeft = 0;
  double frameTop = 0;
  double frameWidth = 0;
  double frameHeight = 0;
  // Reference-device pixels per millimetre.
  double pixelsPerMmX = 0;
  double pixelsPerMmY = 0;
};

// Where a Windows metafile's records lie and the logical rectangle that fills
// the picture until the file sets its own window.
struct WmfLayout {
  std::size_t recordsStart = 0;
  std::size_t recordsEnd = 0;
  int windowLeft = 0;
  int windowTop = 0;
  int windowWidth = 0;
  int windowHeight = 0;
  int objectCount = 0;  // slots of the object table
};

// Play checked records onto a picture of width x height pixels at (0, 0);
// they return the work it took (MetafileDc::Work).
std::size_t PlayEmfRecords(QPainter& painter, ByteView file, const EmfLayout& layout, int width, int height);
std::size_t PlayWmfRecords(QPainter& painter, ByteView file, const WmfLayout& layout, int width, int height);

// The pixels of a device-independent bitmap given as its header with colour
// table and its bits, or packed one after the other. A null image when the
// bitmap cannot be read, so that the record is skipped.
class QImage;
QImage DecodeDib(ByteView info, ByteView bits);
// The pixels a DIB (its header, or a packed DIB) or an old device bitmap
// decodes to, from its header alone; 0 for one that is not decoded. Players
// pay for them before decoding: compressed bits promise millions of pixels
// in a few bytes.
std::int64_t DibPixels(ByteView info);
std::int64_t Bitmap16Pixels(ByteView bitmap);
QImage DecodePackedDib(ByteView packed);
// A 32-bit DIB with its fourth byte as alpha (ARGB32, premultiplied as the
// file keeps it); other DIBs as DecodeDib gives them, opaque.
QImage DecodeDibWithAlpha(ByteView info, ByteView bits);
// A 1-bit DIB as a mask, top row first: pixel index 1 where its bit is set.
QImage DecodeDibMask(ByteView info, ByteView bits);
// The pixels of an old device-dependent bitmap (its 10-byte header, then
// its rows); one-bit bitmaps take colour zero for 0 and colour one for 1.
class QColor;
QImage DecodeBitmap16(ByteView bitmap, QColor zero, QColor one);
