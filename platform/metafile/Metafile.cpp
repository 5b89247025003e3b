// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/metafile/Metafile.h"

#include <QPainter>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/image/FormatError.h"
#include "platform/metafile/MetafileDc.h"
#include "platform/image/PixelBuffer.h"

namespace {

// The size of a metafile is given for a screen of this many pixels per inch.
constexpr std::int64_t kScreenPixelsPerInch = 96;
// One inch is 25.4 mm, counted in the hundredths of a millimetre that an enhanced metafile's frame
// uses.
constexpr std::int64_t kHundredthMmPerInch = 2540;
// No metafile may claim a picture larger on a side than a bitmap we can hold.
constexpr std::int64_t kMaxSide = PixelBuffer::kMaxSide;

constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::size_t kEmfHeaderSize = 88;          // without the optional extensions
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
// When present, this header comes before the ordinary one, so the later offsets of the file shift
// by 22 bytes.
constexpr std::size_t kPlaceableSize = 22;
constexpr std::size_t kWmfHeaderSize = 18;

// a * b / c rounded to the nearest integer, halves away from zero, as the
// system's MulDiv does; c > 0.
std::int64_t MulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
  // The operands here are differences of 16-bit or 32-bit values times 96, so the product stays
  // far inside 64 bits.
  const std::int64_t product = a * b;
  // Integer division cuts towards zero, so a negative product is rounded as a positive one and
  // negated. 1000 * 96 / 2540 is 37.8 and gives 38, and -1000 gives -38.
  return product >= 0 ? (product + c / 2) / c : -((-product + c / 2) / c);
}

// Names a record in an error message. Both walks start the index at 1 for the first record after
// the header; the offset counts from the start of the file.
std::string At(std::size_t index, std::size_t offset) {
  return "record " + std::to_string(index) + " (at byte " + std::to_string(offset) + ")";
}

// Returns the reason as text, or an empty string when the side is fine. Zero passes, as a picture
// may have no size. Callers throw on any text, so the casts to int that follow get a value from 0
// to kMaxSide.
std::string CheckSide(std::int64_t pixels, const char* side, const char* source) {
  if (pixels < 0) return std::string("the ") + source + " has a negative " + side;
  if (pixels > kMaxSide) {
    return std::string("the ") + source + " makes the picture " + std::to_string(pixels) + " pixels " + side +
           ", more than " + std::to_string(kMaxSide);
  }
  return {};
}

// ---- enhanced metafiles ----

struct EmfHeader {
  // The values are as the file gives them. Nothing may be built on them until
  // FirstBrokenEmfHeaderRule has returned empty.
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  std::int32_t frame[4] = {};  // left, top, right, bottom in 0.01 mm
  std::uint32_t signature = 0;
  std::uint32_t bytes = 0;
  std::uint32_t descriptionChars = 0;
  std::uint32_t descriptionAt = 0;
  // The size of the reference device the picture was recorded on, width first, in pixels and in
  // millimetres. Their ratio gives its resolution.
  std::int32_t devicePixels[2] = {};
  std::int32_t deviceMm[2] = {};
  std::int32_t deviceMicrometres[2] = {};  // 0 when the header has no room for them
};

// Copies the fields without judging them, even from a file too short to hold them, so the callers
// check the length afterwards through FirstBrokenEmfHeaderRule. The bounds at 8 are not kept, as
// the size comes from the frame at 24.
EmfHeader ReadEmfHeader(ByteView file) {
  EmfHeader h;
  h.type = file.U32(0);
  h.size = file.U32(4);
  for (int i = 0; i < 4; ++i) h.frame[i] = file.I32(24 + 4 * static_cast<std::size_t>(i));
  h.signature = file.U32(40);
  h.bytes = file.U32(48);
  h.descriptionChars = file.U32(60);
  h.descriptionAt = file.U32(64);
  h.devicePixels[0] = file.I32(72);
  h.devicePixels[1] = file.I32(76);
  h.deviceMm[0] = file.I32(80);
  h.deviceMm[1] = file.I32(84);
  // The micrometre sizes end at byte 108, so a shorter header has other data there and they stay
  // 0.
  if (h.size >= 108) {
    h.deviceMicrometres[0] = file.I32(100);
    h.deviceMicrometres[1] = file.I32(104);
  }
  return h;
}

// Returns the first rule broken, or an empty string. The order matters: the length comes first,
// since the fields mean nothing in a shorter file, and later rules build on earlier ones. fileSize
// is the size of the whole file, which may be more than the bytes the header was read from.
std::string FirstBrokenEmfHeaderRule(const EmfHeader& h, std::size_t fileSize) {
  if (fileSize < kEmfHeaderSize) return "the file is too short for an enhanced metafile header";
  if (h.type != emr::kHeader) return "the file does not start with an enhanced metafile header";
  if (h.signature != kEmfSignature) return "the header lacks the \" EMF\" signature";
  // Records are made of 4-byte units, and the first record after the header starts where this size
  // ends.
  if (h.size < kEmfHeaderSize || h.size % 4 != 0) return "the header size " + std::to_string(h.size) + " is wrong";
  if (h.size > fileSize) return "the header runs past the end of the file";
  // A file longer than the header says is accepted, and the excess is ignored.
  if (h.bytes > fileSize) {
    return "the file is cut off: the header gives " + std::to_string(h.bytes) + " bytes, the file has " +
           std::to_string(fileSize);
  }
  // The walk in FromEmf runs from the header's size up to this value, so it must not lie before
  // its start.
  if (h.bytes < h.size) return "the header gives a file size smaller than the header";
  // The length is in UTF-16 characters of two bytes: 20 characters at offset 100 need a header of
  // at least 140 bytes. The sum is 64-bit so that large fields cannot wrap to a small one.
  if (h.descriptionChars != 0 &&
      (h.descriptionAt < kEmfHeaderSize ||
       std::uint64_t{h.descriptionAt} + std::uint64_t{h.descriptionChars} * 2 > h.size)) {
    return "the description lies outside the header";
  }
  return {};
}

// Kept in 64 bits so that a size out of range can be measured and reported before it is narrowed
// to int.
struct PixelSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// The width and height come from the frame alone, in 0.01 mm.
PixelSize EmfSizeOf(const EmfHeader& h) {
  // Subtracted in 64 bits, since two 32-bit edges of opposite sign can lie further apart than 32
  // bits hold.
  const std::int64_t frameWidth = std::int64_t{h.frame[2]} - h.frame[0];
  const std::int64_t frameHeight = std::int64_t{h.frame[3]} - h.frame[1];
  // A frame 21000 wide, or 210 mm, gives 21000 * 96 / 2540 = 793.7, so 794 pixels.
  const PixelSize size{MulDiv(frameWidth, kScreenPixelsPerInch, kHundredthMmPerInch),
                       MulDiv(frameHeight, kScreenPixelsPerInch, kHundredthMmPerInch)};
  // The width is judged first, so when both sides are wrong the message speaks of the width.
  for (const std::string& broken : {CheckSide(size.width, "wide", "frame"), CheckSide(size.height, "high", "frame")}) {
    if (!broken.empty()) throw FormatError(broken);
  }
  return size;
}

// The smallest size counts the whole record, including its 8 bytes of type and size.
struct EmfRule {
  std::uint32_t type;
  const char* name;
  std::uint32_t minSize;  // the fixed part, in bytes
};

// The sizes have to cover the fixed fields that PlayRecord reads: BITBLT ends with its bits size
// at 96, hence 100. EXTTEXTOUT has 60, the form without a rectangle, and CheckEmfRecord asks for
// more when there is one. A type that is not listed is accepted without a check of its contents.
constexpr EmfRule kEmfRules[] = {
    {emr::kPolyBezier, "POLYBEZIER", 28},       {emr::kPolygon, "POLYGON", 28},
    {emr::kPolyline, "POLYLINE", 28},           {emr::kPolyBezierTo, "POLYBEZIERTO", 28},
    {emr::kPolylineTo, "POLYLINETO", 28},       {emr::kPolyPolyline, "POLYPOLYLINE", 32},
    {emr::kPolyPolygon, "POLYPOLYGON", 32},     {emr::kSetWindowExtEx, "SETWINDOWEXTEX", 16},
    {emr::kSetWindowOrgEx, "SETWINDOWORGEX", 16}, {emr::kSetViewportExtEx, "SETVIEWPORTEXTEX", 16},
    {emr::kSetViewportOrgEx, "SETVIEWPORTORGEX", 16}, {emr::kSetPixelV, "SETPIXELV", 20},
    {emr::kSetMapMode, "SETMAPMODE", 12},       {emr::kSetBkMode, "SETBKMODE", 12},
    {emr::kSetPolyFillMode, "SETPOLYFILLMODE", 12}, {emr::kSetRop2, "SETROP2", 12},
    {emr::kSetTextAlign, "SETTEXTALIGN", 12},   {emr::kSetTextColor, "SETTEXTCOLOR", 12},
    {emr::kSetBkColor, "SETBKCOLOR", 12},       {emr::kOffsetClipRgn, "OFFSETCLIPRGN", 16},
    {emr::kMoveToEx, "MOVETOEX", 16},           {emr::kExcludeClipRect, "EXCLUDECLIPRECT", 24},
    {emr::kIntersectClipRect, "INTERSECTCLIPRECT", 24}, {emr::kScaleViewportExtEx, "SCALEVIEWPORTEXTEX", 24},
    {emr::kScaleWindowExtEx, "SCALEWINDOWEXTEX", 24}, {emr::kRestoreDc, "RESTOREDC", 12},
    {emr::kSetWorldTransform, "SETWORLDTRANSFORM", 32}, {emr::kModifyWorldTransform, "MODIFYWORLDTRANSFORM", 36},
    {emr::kSelectObject, "SELECTOBJECT", 12},   {emr::kCreatePen, "CREATEPEN", 28},
    {emr::kCreateBrushIndirect, "CREATEBRUSHINDIRECT", 24}, {emr::kDeleteObject, "DELETEOBJECT", 12},
    {emr::kAngleArc, "ANGLEARC", 28},           {emr::kEllipse, "ELLIPSE", 24},
    {emr::kRectangle, "RECTANGLE", 24},         {emr::kRoundRect, "ROUNDRECT", 32},
    {emr::kArc, "ARC", 40},                     {emr::kChord, "CHORD", 40},
    {emr::kPie, "PIE", 40},                     {emr::kLineTo, "LINETO", 16},
    {emr::kArcTo, "ARCTO", 40},                 {emr::kPolyDraw, "POLYDRAW", 28},
    {emr::kSetArcDirection, "SETARCDIRECTION", 12}, {emr::kSelectClipPath, "SELECTCLIPPATH", 12},
    {emr::kFillRgn, "FILLRGN", 32},             {emr::kPaintRgn, "PAINTRGN", 28},
    {emr::kExtSelectClipRgn, "EXTSELECTCLIPRGN", 16}, {emr::kBitBlt, "BITBLT", 100},
    {emr::kStretchBlt, "STRETCHBLT", 108},      {emr::kSetDiBitsToDevice, "SETDIBITSTODEVICE", 76},
    {emr::kStretchDiBits, "STRETCHDIBITS", 80}, {emr::kExtCreateFontIndirectW, "EXTCREATEFONTINDIRECTW", 104},
    {emr::kExtTextOutA, "EXTTEXTOUTA", 60},     {emr::kExtTextOutW, "EXTTEXTOUTW", 60},
    {emr::kPolyBezier16, "POLYBEZIER16", 28},   {emr::kPolygon16, "POLYGON16", 28},
    {emr::kPolyline16, "POLYLINE16", 28},       {emr::kPolyBezierTo16, "POLYBEZIERTO16", 28},
    {emr::kPolylineTo16, "POLYLINETO16", 28},   {emr::kPolyPolyline16, "POLYPOLYLINE16", 32},
    {emr::kPolyPolygon16, "POLYPOLYGON16", 32}, {emr::kPolyDraw16, "POLYDRAW16", 28},
    {emr::kCreateMonoBrush, "CREATEMONOBRUSH", 32}, {emr::kCreateDibPatternBrushPt, "CREATEDIBPATTERNBRUSHPT", 32},
    {emr::kExtCreatePen, "EXTCREATEPEN", 52},
};

// A plain search through the table; null means there is no rule for the type.
const EmfRule* FindEmfRule(std::uint32_t type) {
  for (const EmfRule& rule : kEmfRules) {
    if (rule.type == type) return &rule;
  }
  return nullptr;
}

// A part of length 0 is absent, and its offset may then be anything.
bool Inside(ByteView r, std::uint64_t offset, std::uint64_t count) { return count == 0 || r.Has(offset, count); }

// What is wrong inside a record of a type we draw, or nothing.
std::string CheckEmfRecord(std::uint32_t type, ByteView r) {
  const EmfRule* rule = FindEmfRule(type);
  if (!rule) return {};
  const std::string name = rule->name;
  // Comes before the switch, which reads fixed fields without testing for them again.
  if (r.Size() < rule->minSize) {
    return name + " is " + std::to_string(r.Size()) + " bytes, too short for its fields";
  }
  // Relies on the 16-bit types being numbered in one run from POLYBEZIER16 to POLYDRAW16.
  const bool small = (type >= emr::kPolyBezier16 && type <= emr::kPolyDraw16);
  const std::uint64_t step = small ? 4 : 8;
  switch (type) {
    case emr::kPolyPolyline:
    case emr::kPolyPolygon:
    case emr::kPolyPolyline16:
    case emr::kPolyPolygon16: {
      const std::uint64_t polygons = r.U32(24);
      const std::uint64_t points = r.U32(28);
      // Two polygons with ten 32-bit points need 8 + 80 bytes after the first 32, so 120 in all.
      // This has to pass before the loop below, whose length is the polygon count.
      if (!r.Has(32, polygons * 4 + points * step)) return name + " holds more points than fit in it";
      std::uint64_t sum = 0;
      for (std::uint64_t i = 0; i < polygons; ++i) sum += r.U32(32 + i * 4);
      // Fewer points than the record holds is accepted; PolyPoints leaves the rest unused.
      if (sum > points) return name + "'s polygons have more points than it holds";
      return {};
    }
    case emr::kPolyDraw:
    case emr::kPolyDraw16:
      // One type byte belongs to each point, hence step + 1: 5 bytes for a 16-bit point and 9 for
      // a 32-bit one.
      if (!r.Has(28, std::uint64_t{r.U32(24)} * (step + 1))) return name + " holds more points than fit in it";
      return {};
    case emr::kExtTextOutA:
    case emr::kExtTextOutW: {
      const std::uint64_t chars = r.U32(44);
      const std::uint32_t options = r.U32(52);
      // The offset counts from the start of the record, and the count is in characters, which take
      // two bytes in the wide form.
      if (!Inside(r, r.U32(48), chars * (type == emr::kExtTextOutW ? 2 : 1))) {
        return name + "'s text lies outside the record";
      }
      // Without the 0x100 option, ETO_NO_RECT, a rectangle of 16 bytes lies between the options
      // and the advance offset, so the fixed part grows from 60 to 76.
      if (!(options & 0x100) && r.Size() < 76) return name + " is too short for its rectangle";
      return {};
    }
    case emr::kBitBlt:
    case emr::kStretchBlt:
      // The header and the bits are separate parts, each with its offset and size. A blit without
      // a bitmap has sizes of 0 and passes.
      if (!Inside(r, r.U32(84), r.U32(88)) || !Inside(r, r.U32(92), r.U32(96))) {
        return name + "'s bitmap lies outside the record";
      }
      return {};
    case emr::kSetDiBitsToDevice:
    case emr::kStretchDiBits:
      if (!Inside(r, r.U32(48), r.U32(52)) || !Inside(r, r.U32(56), r.U32(60))) {
        return name + "'s bitmap lies outside the record";
      }
      return {};
    case emr::kCreateMonoBrush:
    case emr::kCreateDibPatternBrushPt:
      if (!Inside(r, r.U32(16), r.U32(20)) || !Inside(r, r.U32(24), r.U32(28))) {
        return name + "'s bitmap lies outside the record";
      }
      return {};
    case emr::kFillRgn:
      // The region follows a brush handle at 28, so it starts at 32; in PAINTRGN, which has no
      // handle, it starts at 28.
      if (!Inside(r, 32, r.U32(24))) return name + "'s region lies outside the record";
      return {};
    case emr::kPaintRgn:
      if (!Inside(r, 28, r.U32(24))) return name + "'s region lies outside the record";
      return {};
    case emr::kExtSelectClipRgn:
      // A length of 0 passes, as it is how a record takes the clip away.
      if (!Inside(r, 16, r.U32(8))) return name + "'s region lies outside the record";
      return {};
    default:
      break;
  }
  // The plain point records, again picked by their numbers. Of the types with a rule, those up to
  // POLYLINETO are the five 32-bit ones with a count at 24 and points from 28.
  if (type <= emr::kPolylineTo || (type >= emr::kPolyBezier16 && type <= emr::kPolylineTo16)) {
    if (!r.Has(28, std::uint64_t{r.U32(24)} * step)) {
      return name + " holds " + std::to_string(r.U32(24)) + " points, more than fit in it";
    }
  }
  return {};
}

// ---- Windows metafiles ----

struct WmfRule {
  // The function word picks the rule, as the type does for enhanced records.
  std::uint16_t function;
  const char* name;
  std::uint32_t minWords;  // parameter words of the fixed part
};

// The counts are of 16-bit parameter words and leave out the record's 6-byte header, unlike the
// byte sizes in kEmfRules. Records with a variable part list just what must be there before their
// own counts can be read. A function that is not listed is accepted.
constexpr WmfRule kWmfRules[] = {
    {wmr::kRestoreDc, "RESTOREDC", 1},          {wmr::kSetBkMode, "SETBKMODE", 1},
    {wmr::kSetMapMode, "SETMAPMODE", 1},        {wmr::kSetRop2, "SETROP2", 1},
    {wmr::kSetPolyFillMode, "SETPOLYFILLMODE", 1}, {wmr::kSetTextAlign, "SETTEXTALIGN", 1},
    {wmr::kSetBkColor, "SETBKCOLOR", 2},        {wmr::kSetTextColor, "SETTEXTCOLOR", 2},
    {wmr::kSetWindowOrg, "SETWINDOWORG", 2},    {wmr::kSetWindowExt, "SETWINDOWEXT", 2},
    {wmr::kSetViewportOrg, "SETVIEWPORTORG", 2}, {wmr::kSetViewportExt, "SETVIEWPORTEXT", 2},
    {wmr::kOffsetWindowOrg, "OFFSETWINDOWORG", 2}, {wmr::kScaleWindowExt, "SCALEWINDOWEXT", 4},
    {wmr::kLineTo, "LINETO", 2},                {wmr::kMoveTo, "MOVETO", 2},
    {wmr::kExcludeClipRect, "EXCLUDECLIPRECT", 4}, {wmr::kIntersectClipRect, "INTERSECTCLIPRECT", 4},
    {wmr::kRectangle, "RECTANGLE", 4},          {wmr::kEllipse, "ELLIPSE", 4},
    {wmr::kRoundRect, "ROUNDRECT", 6},          {wmr::kArc, "ARC", 8},
    {wmr::kPie, "PIE", 8},                      {wmr::kChord, "CHORD", 8},
    {wmr::kSetPixel, "SETPIXEL", 4},            {wmr::kPolygon, "POLYGON", 1},
    {wmr::kPolyline, "POLYLINE", 1},            {wmr::kPolyPolygon, "POLYPOLYGON", 1},
    {wmr::kTextOut, "TEXTOUT", 1},              {wmr::kExtTextOut, "EXTTEXTOUT", 4},
    {wmr::kSelectObject, "SELECTOBJECT", 1},    {wmr::kSelectClipRegion, "SELECTCLIPREGION", 1},
    {wmr::kDeleteObject, "DELETEOBJECT", 1},    {wmr::kCreatePenIndirect, "CREATEPENINDIRECT", 5},
    {wmr::kCreateBrushIndirect, "CREATEBRUSHINDIRECT", 4}, {wmr::kCreateFontIndirect, "CREATEFONTINDIRECT", 9},
    {wmr::kDibCreatePatternBrush, "DIBCREATEPATTERNBRUSH", 2}, {wmr::kFillRegion, "FILLREGION", 2},
    {wmr::kPaintRegion, "PAINTREGION", 1},      {wmr::kPatBlt, "PATBLT", 6},
    {wmr::kDibBitBlt, "DIBBITBLT", 8},          {wmr::kDibStretchBlt, "DIBSTRETCHBLT", 10},
    {wmr::kStretchDib, "STRETCHDIB", 11},       {wmr::kSetDibToDev, "SETDIBTODEV", 9},
};

// Returns what is wrong with a record's parameters, or an empty string. The record must have at
// least 6 bytes, which FromWmf makes sure of; with fewer, the word count would wrap.
std::string CheckWmfRecord(std::uint16_t function, ByteView r) {
  const WmfRule* rule = nullptr;
  for (const WmfRule& candidate : kWmfRules) {
    if (candidate.function == function) rule = &candidate;
  }
  if (!rule) return {};
  const std::string name = rule->name;
  const std::uint64_t words = (r.Size() - 6) / 2;
  // Parameter 0 comes right after the 6-byte header. The values are widened to 64 bits so that the
  // sums below cannot overflow.
  const auto param = [&](std::uint64_t i) -> std::uint64_t { return r.U16(6 + 2 * i); };
  if (words < rule->minWords) return name + " is too short for its fields";
  switch (function) {
    case wmr::kPolygon:
    case wmr::kPolyline:
      // One word for the count and two for a point: 5 points need 11 words.
      if (1 + 2 * param(0) > words) return name + " holds " + std::to_string(param(0)) + " points, more than fit in it";
      break;
    case wmr::kPolyPolygon: {
      const std::uint64_t polygons = param(0);
      // The list of counts must fit before the loop reads it; the points are added up and tested
      // after that.
      if (1 + polygons > words) return name + " holds more polygons than fit in it";
      std::uint64_t points = 0;
      for (std::uint64_t i = 0; i < polygons; ++i) points += param(1 + i);
      if (1 + polygons + 2 * points > words) return name + " holds more points than fit in it";
      break;
    }
    case wmr::kTextOut:
      // The text sits between its length and its position and is padded to a whole word: 5 bytes
      // take 1 + 3 + 2 = 6 words.
      if (1 + (param(0) + 1) / 2 + 2 > words) return name + "'s text runs past the record";
      break;
    case wmr::kExtTextOut: {
      // The four words of the rectangle are there just when an option makes use of it. The
      // advances that may follow the text are not counted here.
      const bool box = param(3) & (gdi::kEtoOpaque | gdi::kEtoClipped);
      if (4 + (box ? 4 : 0) + (param(2) + 1) / 2 > words) return name + "'s text runs past the record";
      break;
    }
    default:
      break;
  }
  return {};
}

// Where a Windows metafile's own header starts: past its placeable header,
// if it has one. Throws where the file is too short for it.
std::size_t WmfHeaderAt(ByteView file) {
  // The key in the first four bytes tells the two forms apart, so the result is either 22 or 0,
  // and FindWmfFrame compares it with kPlaceableSize to learn which.
  const std::size_t headerAt = file.U32(0) == kPlaceableKey ? kPlaceableSize : 0;
  if (file.Size() < headerAt + kWmfHeaderSize) throw FormatError("the file is too short for a metafile header");
  return headerAt;
}

// Takes the offset from WmfHeaderAt, which has made sure that the 18 bytes are there.
void CheckWmfHeader(ByteView file, std::size_t headerAt) {
  const std::uint16_t type = file.U16(headerAt);
  const std::uint16_t headerWords = file.U16(headerAt + 2);
  // Type 1 is a metafile kept in memory and 2 one kept on disk; both have the same layout.
  if (type != 1 && type != 2) throw FormatError("the file does not start with a metafile header");
  if (headerWords != kWmfHeaderSize / 2) {
    throw FormatError("the metafile header size " + std::to_string(headerWords) + " is not 9 words");
  }
}

// A Windows metafile's size in pixels and the window that maps onto it.
struct WmfFrame {
  // The size has no sign, while the window's extents keep theirs, so a window that runs upwards or
  // leftwards is still known as such.
  PixelSize size;
  int windowLeft = 0;
  int windowTop = 0;
  int windowWidth = 0;
  int windowHeight = 0;
};

// From the placeable header's box, or else from the first window extent
// among the records before the end record. Nothing where file, which may be
// only the first part of one, ends before that extent, or where a record's
// size is broken (the full walk says how). Throws where the placeable
// header's box is no size.
std::optional<WmfFrame> FindWmfFrame(ByteView file) {
  WmfFrame frame;
  if (WmfHeaderAt(file) == kPlaceableSize) {
    // The checksum is not checked: writers often get it wrong.
    const std::int16_t left = file.I16(6);
    const std::int16_t top = file.I16(8);
    const std::int16_t right = file.I16(10);
    const std::int16_t bottom = file.I16(12);
    const std::uint16_t unitsPerInch = file.U16(14);
    // Has to come before the two divisions by it below.
    if (unitsPerInch == 0) throw FormatError("the placeable header gives 0 units per inch");
    // A box 1440 units wide at 1440 units per inch is one inch, so 96 pixels.
    frame.size.width = MulDiv(std::int64_t{right} - left, kScreenPixelsPerInch, unitsPerInch);
    frame.size.height = MulDiv(std::int64_t{bottom} - top, kScreenPixelsPerInch, unitsPerInch);
    for (const std::string& broken :
         {CheckSide(frame.size.width, "wide", "bounding box"), CheckSide(frame.size.height, "high", "bounding box")}) {
      if (!broken.empty()) throw FormatError(broken);
    }
    // The window is the box itself in its own units, not in pixels; playing maps it onto the size.
    frame.windowLeft = left;
    frame.windowTop = top;
    frame.windowWidth = right - left;
    frame.windowHeight = bottom - top;
    return frame;
  }
  // There is no placeable header on this path, so the records start at 18. WmfHeaderAt has checked
  // that the file reaches that far, so the unsigned subtraction does not wrap, and the test on
  // recordSize keeps it so.
  for (std::size_t at = kWmfHeaderSize; file.Size() - at >= 6;) {
    // Sizes are in 16-bit words and are doubled in 64 bits, as a 32-bit product could wrap.
    const std::uint64_t recordSize = std::uint64_t{file.U32(at)} * 2;
    const std::uint16_t function = file.U16(at + 4);
    // A size of 0 would keep the loop in place for ever. A record that runs past the end may just
    // be cut by a short head, so this is no error here.
    if (recordSize < 6 || recordSize > file.Size() - at) return std::nullopt;
    if (function == wmr::kEof) return frame;  // a picture of no size
    if (function == wmr::kSetWindowExt) {
      // Without a placeable header, the first window extent is the size in pixels.
      const ByteView record = file.Sub(at, recordSize);
      // Metafile parameters are stored last first, so the height is at 6 and the width at 8.
      // Extents of 300 wide and -200 high give a picture of 300 by 200 and a window height of
      // -200.
      frame.size = {std::abs(record.I16(8)), std::abs(record.I16(6))};
      frame.windowWidth = record.I16(8);
      frame.windowHeight = record.I16(6);
      return frame;
    }
    at += static_cast<std::size_t>(recordSize);
  }
  return std::nullopt;
}

}  // namespace

// Checks the whole file before building the image, so a failure throws and leaves nothing half
// made. The header gives the size, the walk finds the end, and the layout is then worked out for
// PlayEmfRecords. data is copied and need not outlive the call.
MetafileImage MetafileImage::FromEmf(const std::uint8_t* data, std::size_t size) {
  const ByteView file(data, size);
  const EmfHeader h = ReadEmfHeader(file);
  if (std::string broken = FirstBrokenEmfHeaderRule(h, size); !broken.empty()) throw FormatError(broken);

  const PixelSize pixels = EmfSizeOf(h);
  const std::int64_t frameWidth = std::int64_t{h.frame[2]} - h.frame[0];
  const std::int64_t frameHeight = std::int64_t{h.frame[3]} - h.frame[1];

  // Walk the records up to the end-of-file record.
  const std::size_t limit = h.bytes;
  // The header is itself the first record, number 0, so the walk starts behind it with number 1.
  std::size_t at = h.size;
  std::size_t index = 1;
  // 0 means that no end record was met; a real end lies past the header and so cannot be 0.
  std::size_t end = 0;
  while (at < limit) {
    // The type and size take 8 bytes, and they must be there before they are read.
    if (limit - at < 8) throw FormatError(At(index, at) + " is cut off");
    const std::uint32_t type = file.U32(at);
    const std::uint32_t recordSize = file.U32(at + 4);
    if (recordSize < 8) throw FormatError(At(index, at) + " has size " + std::to_string(recordSize) + ", less than 8");
    if (recordSize % 4 != 0) throw FormatError(At(index, at) + " has a size that is not a multiple of 4");
    // Compared with what is left rather than by adding to at, so the test cannot overflow.
    if (recordSize > limit - at) throw FormatError(At(index, at) + " runs past the end of the file");
    if (std::string broken = CheckEmfRecord(type, file.Sub(at, recordSize)); !broken.empty()) {
      throw FormatError(At(index, at) + ": " + broken);
    }
    // Moved on before the end test, so that the end record itself counts as part of the image.
    at += recordSize;
    ++index;
    if (type == emr::kEof) {
      end = at;
      break;
    }
  }
  if (end == 0) throw FormatError("the file has no end-of-file record");

  MetafileImage image;
  image.enhanced_ = true;
  image.width_ = static_cast<int>(pixels.width);
  image.height_ = static_cast<int>(pixels.height);
  // Bytes behind the end record are dropped, and the image owns its copy.
  image.bytes_.assign(data, data + end);
  // The reference device's resolution turns its pixels into the frame's
  // millimetres; the micrometre sizes are finer when they agree.
  double pixelsPerMm[2];
  for (int axis = 0; axis < 2; ++axis) {
    double mm = h.deviceMm[axis];
    const double micrometres = h.deviceMicrometres[axis];
    // The two sizes agree when they differ by at most 1 mm: 320 mm with 320500 micrometres gives
    // 320.5, but with 400000 the 320 stays.
    if (micrometres > 0 && std::abs(micrometres / 1000 - mm) <= 1) mm = micrometres / 1000;
    // A header without a usable device size falls back to the 96 pixels per inch of the screen,
    // about 3.78 per millimetre, which also avoids a division by zero.
    pixelsPerMm[axis] = (h.devicePixels[axis] > 0 && mm > 0) ? h.devicePixels[axis] / mm
                                                             : kScreenPixelsPerInch / 25.4;
  }
  EmfLayout& layout = image.emf_;
  layout.recordsStart = h.size;
  layout.recordsEnd = end;
  layout.pixelsPerMmX = pixelsPerMm[0];
  layout.pixelsPerMmY = pixelsPerMm[1];
  // The frame goes from hundredths of a millimetre to device pixels: at 1024 pixels over 320 mm,
  // or 3.2 per millimetre, a frame edge at 10000 is 100 mm and so 320 pixels.
  layout.frameLeft = h.frame[0] / 100.0 * pixelsPerMm[0];
  layout.frameTop = h.frame[1] / 100.0 * pixelsPerMm[1];
  layout.frameWidth = static_cast<double>(frameWidth) / 100.0 * pixelsPerMm[0];
  layout.frameHeight = static_cast<double>(frameHeight) / 100.0 * pixelsPerMm[1];
  return image;
}

// Follows the same course as FromEmf, with sizes in words and no total length taken from the
// header. A file whose records set no window extent and that has no placeable header is still
// accepted, with a size of 0 by 0.
MetafileImage MetafileImage::FromWmf(const std::uint8_t* data, std::size_t size) {
  const ByteView file(data, size);
  const std::size_t headerAt = WmfHeaderAt(file);
  // Found before the records are checked: their walk reports a broken one.
  const WmfFrame frame = FindWmfFrame(file).value_or(WmfFrame{});
  CheckWmfHeader(file, headerAt);
  WmfLayout layout;
  layout.windowLeft = frame.windowLeft;
  layout.windowTop = frame.windowTop;
  layout.windowWidth = frame.windowWidth;
  layout.windowHeight = frame.windowHeight;
  // The number of object slots the header announces, handed on for playing.
  layout.objectCount = file.U16(headerAt + 10);

  // Walk the records up to the end record; some writers add bytes after it.
  std::size_t at = headerAt + kWmfHeaderSize;
  std::size_t index = 1;
  std::size_t end = 0;
  while (at < size) {
    // The smallest record is 6 bytes, a 32-bit size and a function word.
    if (size - at < 6) throw FormatError(At(index, at) + " is cut off");
    const std::uint64_t recordSize = std::uint64_t{file.U32(at)} * 2;
    const std::uint16_t function = file.U16(at + 4);
    if (recordSize < 6) {
      throw FormatError(At(index, at) + " has size " + std::to_string(recordSize / 2) + " words, less than 3");
    }
    if (recordSize > size - at) throw FormatError(At(index, at) + " runs past the end of the file");
    const ByteView record = file.Sub(at, recordSize);
    // recordSize is known to be at least 6 by here, which CheckWmfRecord needs for its word count.
    if (std::string broken = CheckWmfRecord(function, record); !broken.empty()) {
      throw FormatError(At(index, at) + ": " + broken);
    }
    at += static_cast<std::size_t>(recordSize);
    ++index;
    if (function == wmr::kEof) {
      end = at;
      break;
    }
  }
  if (end == 0) throw FormatError("the file has no end-of-file record");

  MetafileImage image;
  image.enhanced_ = false;
  image.width_ = static_cast<int>(frame.size.width);
  image.height_ = static_cast<int>(frame.size.height);
  image.bytes_.assign(data, data + end);
  // The stored bytes still begin with any placeable header, so the offsets found in the file hold
  // in the copy too.
  layout.recordsStart = headerAt + kWmfHeaderSize;
  layout.recordsEnd = end;
  image.wmf_ = layout;
  return image;
}

// Finds the width from the first bytes of a file, without its records having to be complete. It
// throws on the same broken headers as FromEmf and FromWmf, but does not check the records.
// Nothing is returned when a Windows metafile's head ends, or meets a broken record, before the
// size is known.
std::optional<int> MetafileImage::WidthFromHead(const std::uint8_t* head, std::size_t headSize, std::size_t fileSize,
                                                bool enhanced) {
  const ByteView file(head, headSize);
  if (enhanced) {
    const EmfHeader h = ReadEmfHeader(file);
    // Judged against the size of the whole file; against headSize, a sound file would look cut
    // off.
    if (std::string broken = FirstBrokenEmfHeaderRule(h, fileSize); !broken.empty()) throw FormatError(broken);
    return static_cast<int>(EmfSizeOf(h).width);
  }
  const std::size_t headerAt = WmfHeaderAt(file);
  const std::optional<WmfFrame> frame = FindWmfFrame(file);
  CheckWmfHeader(file, headerAt);
  // Comes after CheckWmfHeader, so a file with a wrong header is an error and not an unknown
  // width.
  if (!frame) return std::nullopt;
  return static_cast<int>(frame->size.width);
}

// The budget is declared in both classes, and this stops the build if one is changed without the
// other.
static_assert(MetafileImage::kWorkBudget == MetafileDc::kWorkBudget);

// Picks the player and the layout that the factory filled in; the other layout stays at its
// defaults. The view points into bytes_, so the image must live until the call returns. Playing
// changes nothing in the image, so it can be repeated.
std::size_t MetafileImage::Play(QPainter& painter) const {
  const ByteView file(bytes_.data(), bytes_.size());
  return enhanced_ ? PlayEmfRecords(painter, file, emf_, width_, height_)
                   : PlayWmfRecords(painter, file, wmf_, width_, height_);
}
