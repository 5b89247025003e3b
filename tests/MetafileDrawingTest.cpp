// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// What playing enhanced and Windows metafiles draws, pixel by pixel: fills,
// pens and their dashes and brushes, text placement, and clip regions.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/metafile/Metafile.h"
#include "tests/ImageDifferences.h"
#include "tests/MetafileChecks.h"
#include "tests/MetafileWriter.h"

// The GUI application that fonts need comes from the other metafile tests
// linked into this program.

namespace {

using namespace metafile_writer;
using namespace metafile_checks;

// ---- records shared by the drawings ----

// A placeable Windows metafile of 96 x 96 pixels, one unit a pixel, with a
// red brush (slot 0) and no pen (slot 1) selected.
WmfWriter RedWmf() {
  WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
  wmf.Record(0x02FC, {0, kRedRef & 0xFFFF, kRedRef >> 16, 0}).Record(0x012D, {0});
  wmf.Record(0x02FA, {5, 0, 0, 0, 0}).Record(0x012D, {1});
  return wmf;
}

// A square ring traced as one polygon whose inner square turns the same way
// as the outer one: a hole when alternating, filled when winding.
const std::initializer_list<std::int16_t> kRing = {8, 8, 88, 8, 88, 88, 8, 88, 8, 8, 32, 32, 64, 32, 64, 64, 32, 64, 32, 32};
const std::vector<Area> kRingAlternate = {{QRect(8, 8, 80, 80), kRed}, {QRect(32, 32, 32, 32), kBackground}};
const std::vector<Area> kRingWinding = {{QRect(8, 8, 80, 80), kRed}};

Bytes EmfRing(int fillMode) {
  EmfWriter emf;
  RedFillNoPen(emf).Record(19, {U(fillMode)}).Points16(86, kRing);
  return emf.Finish();
}

Bytes EmfTwoSquares(int fillMode) {
  EmfWriter emf;
  RedFillNoPen(emf).Record(19, {U(fillMode)});
  std::vector<std::uint8_t> p;
  for (int i = 0; i < 4; ++i) Put32(p, 0);  // bounds
  Put32(p, 2);                              // polygons
  Put32(p, 8);                              // points
  Put32(p, 4);
  Put32(p, 4);
  for (const int v : {8, 8, 88, 8, 88, 88, 8, 88, 32, 32, 64, 32, 64, 64, 32, 64}) Put32(p, U(v));
  return emf.Raw(8, p).Finish();
}

Bytes WmfRing(int fillMode) {
  WmfWriter wmf = RedWmf();
  wmf.Record(0x0106, {fillMode});
  std::vector<std::uint8_t> p;
  Put16(p, static_cast<std::uint32_t>(kRing.size() / 2));
  for (const std::int16_t v : kRing) Put16(p, static_cast<std::uint16_t>(v));
  return wmf.Raw(0x0324, p).Finish();
}

// Red, green / blue, white.
Dib Quadrants() { return MakeDib24(2, 2, {kRedRef, kGreenRef, kBlueRef, 0xFFFFFF}); }
const std::vector<Area> kQuadrants = {{QRect(0, 0, 48, 48), kRed},
                                      {QRect(48, 0, 48, 48), kGreen},
                                      {QRect(0, 48, 48, 48), kBlue},
                                      {QRect(48, 48, 48, 48), kWhite}};

struct DrawingCase {
  const char* name;
  bool enhanced;
  std::function<Bytes()> make;
  std::vector<Area> expected;
};

class Drawing : public ::testing::TestWithParam<DrawingCase> {};

TEST_P(Drawing, MatchesTheExpectedPicture) {
  const DrawingCase& c = GetParam();
  const MetafileImage metafile = Load(c.make(), c.enhanced);
  const QImage image = Render(metafile);
  ASSERT_FALSE(image.isNull());
  EXPECT_LE(Mismatches(image, c.expected), 12) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Metafile, Drawing,
    ::testing::Values(
        DrawingCase{"EmfRectangleInPixels", true,
                    [] {
                      EmfWriter emf;
                      return EmfRect(RedFillNoPen(emf), 10, 20, 50, 60).Finish();
                    },
                    {{QRect(10, 20, 40, 40), kRed}}},
        DrawingCase{"EmfStockBlackBrush", true,
                    [] {
                      EmfWriter emf;
                      emf.Record(37, {0x80000004}).Record(37, {0x80000008});
                      return EmfRect(emf, 0, 0, 30, 30).Finish();
                    },
                    {{QRect(0, 0, 30, 30), kBlack}}},
        DrawingCase{"EmfAnisotropicScalesAndFlips", true,
                    [] {
                      EmfWriter emf;
                      emf.Record(17, {8}).Record(9, {100, 100}).Record(11, {96, U(-96)}).Record(12, {0, 96});
                      return EmfRect(RedFillNoPen(emf), 0, 0, 50, 25).Finish();
                    },
                    {{QRect(0, 72, 48, 24), kRed}}},
        DrawingCase{"EmfLoMetricCountsTenthsOfMillimetresUpwards", true,
                    [] {
                      EmfWriter emf;
                      emf.Record(17, {2});
                      return EmfRect(RedFillNoPen(emf), 0, 0, 127, -127).Finish();
                    },
                    {{QRect(0, 0, 48, 48), kRed}}},
        DrawingCase{"EmfIsotropicKeepsTheAspect", true,
                    [] {
                      EmfWriter emf;
                      emf.Record(17, {7}).Record(9, {100, 50}).Record(11, {96, 96});
                      return EmfRect(RedFillNoPen(emf), 0, 0, 50, 50).Finish();
                    },
                    {{QRect(0, 0, 48, 48), kRed}}},
        DrawingCase{"WmfWindowFillsThePicture", false,
                    [] {
                      WmfWriter wmf(WmfWriter::Box{0, 0, 1000, 500, 1000});
                      wmf.Record(0x020B, {0, 0}).Record(0x020C, {500, 1000});
                      wmf.Record(0x02FC, {0, kRedRef & 0xFFFF, kRedRef >> 16, 0}).Record(0x012D, {0});
                      wmf.Record(0x02FA, {5, 0, 0, 0, 0}).Record(0x012D, {1});
                      return wmf.Record(0x041B, {250, 1000, 0, 500}).Finish();
                    },
                    {{QRect(48, 0, 48, 24), kRed}}},
        DrawingCase{"EmfPenWiderThanQtTakesInLogicalUnits", true,
                    [] {
                      EmfWriter emf;
                      emf.Record(17, {8}).Record(9, {100000, 100000}).Record(11, {96, 96});
                      emf.Record(38, {1, 0, 40000, 0, 0}).Record(37, {1});  // 38.4 pixels wide
                      return emf.Record(27, {0, 50000}).Record(54, {100000, 50000}).Finish();
                    },
                    {{QRect(0, 29, 96, 38), kBlack}}},
        DrawingCase{"EmfWorldTransformSet", true,
                    [] {
                      EmfWriter emf;
                      emf.Record(35, {F(2), F(0), F(0), F(2), F(10), F(0)});
                      return EmfRect(RedFillNoPen(emf), 0, 0, 20, 20).Finish();
                    },
                    {{QRect(10, 0, 40, 40), kRed}}},
        DrawingCase{"EmfWorldTransformMultipliedOnTheLeft", true,
                    [] {
                      EmfWriter emf;
                      emf.Record(35, {F(1), F(0), F(0), F(1), F(10), F(0)});
                      emf.Record(36, {F(2), F(0), F(0), F(2), F(0), F(0), 2});
                      return EmfRect(RedFillNoPen(emf), 0, 0, 20, 20).Finish();
                    },
                    {{QRect(10, 0, 40, 40), kRed}}},
        DrawingCase{"EmfWorldTransformMultipliedOnTheRight", true,
                    [] {
                      EmfWriter emf;
                      emf.Record(35, {F(1), F(0), F(0), F(1), F(10), F(0)});
                      emf.Record(36, {F(2), F(0), F(0), F(2), F(0), F(0), 3});
                      return EmfRect(RedFillNoPen(emf), 0, 0, 20, 20).Finish();
                    },
                    {{QRect(20, 0, 40, 40), kRed}}},
        DrawingCase{"EmfIntersectClipRect", true,
                    [] {
                      EmfWriter emf;
                      emf.Record(30, {0, 0, 48, 96});
                      return EmfRect(RedFillNoPen(emf), 0, 0, 96, 96).Finish();
                    },
                    {{QRect(0, 0, 48, 96), kRed}}},
        DrawingCase{"EmfExcludeClipRect", true,
                    [] {
                      EmfWriter emf;
                      emf.Record(29, {32, 32, 64, 64});
                      return EmfRect(RedFillNoPen(emf), 0, 0, 96, 96).Finish();
                    },
                    {{QRect(0, 0, 96, 96), kRed}, {QRect(32, 32, 32, 32), kBackground}}},
        DrawingCase{"EmfRestoreDcDropsTheClip", true,
                    [] {
                      EmfWriter emf;
                      emf.Record(33, {}).Record(30, {0, 0, 10, 10}).Record(34, {U(-1)});
                      return EmfRect(RedFillNoPen(emf), 0, 0, 96, 96).Finish();
                    },
                    {{QRect(0, 0, 96, 96), kRed}}},
        DrawingCase{"WmfIntersectClipRect", false,
                    [] { return RedWmf().Record(0x0416, {96, 48, 0, 0}).Record(0x041B, {96, 96, 0, 0}).Finish(); },
                    {{QRect(0, 0, 48, 96), kRed}}},
        DrawingCase{"EmfPathFilled", true,
                    [] {
                      EmfWriter emf;
                      RedFillNoPen(emf).Record(59, {}).Record(27, {10, 10}).Record(54, {86, 10});
                      emf.Record(54, {86, 86}).Record(54, {10, 86}).Record(61, {}).Record(60, {});
                      return emf.Record(62, {0, 0, 0, 0}).Finish();
                    },
                    {{QRect(10, 10, 76, 76), kRed}}},
        DrawingCase{"EmfPathAsClip", true,
                    [] {
                      EmfWriter emf;
                      emf.Record(59, {});
                      EmfRect(emf, 0, 0, 48, 96).Record(60, {}).Record(67, {5});
                      return EmfRect(RedFillNoPen(emf), 0, 0, 96, 96).Finish();
                    },
                    {{QRect(0, 0, 48, 96), kRed}}},
        DrawingCase{"EmfPolygonAlternate", true, [] { return EmfRing(1); }, kRingAlternate},
        DrawingCase{"EmfPolygonWinding", true, [] { return EmfRing(2); }, kRingWinding},
        DrawingCase{"EmfPolyPolygonAlternate", true, [] { return EmfTwoSquares(1); }, kRingAlternate},
        DrawingCase{"EmfPolyPolygonWinding", true, [] { return EmfTwoSquares(2); }, kRingWinding},
        DrawingCase{"WmfPolygonAlternate", false, [] { return WmfRing(1); }, kRingAlternate},
        DrawingCase{"WmfPolygonWinding", false, [] { return WmfRing(2); }, kRingWinding},
        DrawingCase{"WmfFreedObjectSlotIsReused", false,
                    [] {
                      WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
                      wmf.Record(0x02FC, {0, kRedRef & 0xFFFF, kRedRef >> 16, 0});     // slot 0
                      wmf.Record(0x02FC, {0, kGreenRef & 0xFFFF, kGreenRef >> 16, 0});  // slot 1
                      wmf.Record(0x01F0, {0});
                      wmf.Record(0x02FC, {0, kBlueRef & 0xFFFF, kBlueRef >> 16, 0});  // slot 0 again
                      wmf.Record(0x02FA, {5, 0, 0, 0, 0}).Record(0x012D, {2}).Record(0x012D, {0});
                      return wmf.Record(0x041B, {40, 40, 0, 0}).Finish();
                    },
                    {{QRect(0, 0, 40, 40), kBlue}}},
        DrawingCase{"EmfStretchedDib", true,
                    [] { return EmfWriter().StretchDib(Quadrants(), QRect(0, 0, 2, 2), 0, 0, 96, 96).Finish(); }, kQuadrants},
        DrawingCase{"EmfDibSourceCountsFromTheBottomRow", true,
                    [] { return EmfWriter().StretchDib(Quadrants(), QRect(0, 0, 2, 1), 0, 0, 96, 96).Finish(); },
                    {{QRect(0, 0, 48, 96), kBlue}, {QRect(48, 0, 48, 96), kWhite}}},
        DrawingCase{"EmfMirroredDib", true,
                    [] { return EmfWriter().StretchDib(Quadrants(), QRect(0, 0, 2, 2), 96, 0, -96, 96).Finish(); },
                    {{QRect(48, 0, 48, 48), kRed},
                     {QRect(0, 0, 48, 48), kGreen},
                     {QRect(48, 48, 48, 48), kBlue},
                     {QRect(0, 48, 48, 48), kWhite}}},
        DrawingCase{"WmfStretchedDib", false,
                    [] {
                      WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
                      return wmf.StretchDib(Quadrants(), 2, 2, 0, 0, 96, 96).Finish();
                    },
                    kQuadrants},
        DrawingCase{"UnreadableDibIsLeftOut", true,
                    [] {
                      Dib dib = Quadrants();
                      dib.header[16] = 99;  // no such compression
                      EmfWriter emf;
                      emf.StretchDib(dib, QRect(0, 0, 2, 2), 0, 0, 96, 96);
                      return EmfRect(RedFillNoPen(emf), 0, 0, 20, 20).Finish();
                    },
                    {{QRect(0, 0, 20, 20), kRed}}}),
    [](const ::testing::TestParamInfo<DrawingCase>& param) { return std::string(param.param.name); });

// A hatched brush lets the background through its gaps when the background
// mode is transparent and fills them with the background colour when opaque.
// A rectangle leaves out its right and bottom edges: with a one-pixel pen
// its outline runs along the last pixels inside them, and without a pen its
// fill is one pixel smaller still.
TEST(MetafileDrawing, RectanglesLeaveOutTheirRightAndBottomEdges) {
  for (const bool pen : {true, false}) {
    SCOPED_TRACE(pen ? "one-pixel pen" : "no pen");
    EmfWriter emf;
    RedFillNoPen(emf);
    if (pen) emf.Record(37, {0x80000007});  // the stock black pen
    const QImage image = Render(Load(EmfRect(emf, 10, 20, 30, 40).Finish(), true));
    for (int y = 15; y < 45; ++y) {
      for (int x = 5; x < 35; ++x) {
        const bool inside = x >= 10 && x < (pen ? 30 : 29) && y >= 20 && y < (pen ? 40 : 39);
        const bool outline = pen && inside && (x == 10 || x == 29 || y == 20 || y == 39);
        const QRgb expected = !inside ? kBackground : outline ? kBlack : kRed;
        ASSERT_EQ(image.pixel(x, y), expected) << x << ", " << y;
      }
    }
  }
}

TEST(MetafileDrawing, HatchGapsFollowTheBackgroundMode) {
  for (const bool opaque : {false, true}) {
    EmfWriter emf;
    emf.Record(39, {1, 2, kBlueRef, 4}).Record(37, {1}).Record(37, {0x80000008});  // blue cross hatch
    emf.Record(25, {kGreenRef}).Record(18, {opaque ? 2u : 1u});
    const QImage image = Render(Load(EmfRect(emf, 0, 0, 96, 96).Finish(), true));
    int blue = 0, green = 0, background = 0;
    for (int y = 8; y < 88; ++y) {
      for (int x = 8; x < 88; ++x) {
        const QRgb p = image.pixel(x, y);
        blue += Near(p, kBlue);
        green += Near(p, kGreen);
        background += Near(p, kBackground);
      }
    }
    EXPECT_GT(blue, 0) << "opaque " << opaque;
    EXPECT_EQ(blue + green + background, 80 * 80) << "opaque " << opaque;
    EXPECT_EQ(green > 0, opaque) << "opaque " << opaque;
    EXPECT_EQ(background > 0, !opaque) << "opaque " << opaque;
  }
}

// Dashed lines along y = 48 of a 96 x 96 picture: which of the pixels of
// that row are inked, against GDI's rules for pen styles. The gaps are
// transparent where the background mode is.
struct DashCase {
  const char* name;
  bool enhanced;
  std::function<Bytes()> make;
  std::vector<int> inked;  // x of pixels on the line
  std::vector<int> gaps;   // x of pixels between dashes
};

class Dashes : public ::testing::TestWithParam<DashCase> {};

TEST_P(Dashes, FollowTheSystemsPenRules) {
  const DashCase& c = GetParam();
  const QImage image = Render(Load(c.make(), c.enhanced));
  for (const int x : c.inked) EXPECT_TRUE(Near(image.pixel(x, 48), kBlack)) << c.name << " at x = " << x;
  for (const int x : c.gaps) EXPECT_EQ(image.pixel(x, 48), kBackground) << c.name << " at x = " << x;
}

INSTANTIATE_TEST_SUITE_P(
    Metafile, Dashes,
    ::testing::Values(
        // A geometric user-style pen 1 unit wide at 0.096 pixels a unit is
        // drawn one pixel wide; its dashes of 100 units are 9.6 pixels.
        DashCase{"ThinUserStyleDashesScaleWithTheMapping", true,
                 [] {
                   EmfWriter emf;
                   emf.Record(17, {8}).Record(9, {1000, 1000}).Record(11, {96, 96}).Record(18, {1});
                   emf.Record(95, {1, 0, 0, 0, 0, 0x10007, 1, 0, 0, 0, 2, 100, 100}).Record(37, {1});
                   return emf.Record(27, {0, 500}).Record(54, {1000, 500}).Finish();
                 },
                 {1, 4, 7, 21, 24, 27, 40, 43, 46},
                 {11, 14, 17, 30, 33, 36, 50, 53, 56}},
        // Dashed styles of CreatePen wider than one unit are drawn solid.
        DashCase{"WideDashedWmfPenIsSolid", false,
                 [] {
                   WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
                   wmf.Record(0x02FA, {1, 4, 0, 0, 0}).Record(0x012D, {0});  // PS_DASH, 4 wide, black
                   return wmf.Record(0x0214, {48, 4}).Record(0x0213, {48, 92}).Finish();
                 },
                 {6, 20, 40, 60, 80, 88},
                 std::vector<int>{}},
        DashCase{"WideDashedEmfCreatePenIsSolid", true,
                 [] {
                   EmfWriter emf;
                   emf.Record(38, {1, 3, 4, 0, 0}).Record(37, {1});  // PS_DASHDOT, 4 wide, black
                   return emf.Record(27, {4, 48}).Record(54, {92, 48}).Finish();
                 },
                 {6, 20, 40, 60, 80, 88},
                 std::vector<int>{}},
        // One unit wide they keep their dashes.
        DashCase{"OnePixelDashedWmfPenKeepsItsDashes", false,
                 [] {
                   WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
                   wmf.Record(0x0102, {1}).Record(0x02FA, {1, 1, 0, 0, 0}).Record(0x012D, {0});
                   return wmf.Record(0x0214, {48, 0}).Record(0x0213, {48, 96}).Finish();
                 },
                 {1, 10, 16},
                 {19, 22}}),
    [](const ::testing::TestParamInfo<DashCase>& param) { return std::string(param.param.name); });

// Pens whose brush is a hatch or a pattern. A geometric pen 20 units wide
// with flat ends from (8, 48) to (88, 48) covers what a rectangle from (8,
// 38) to (88, 58) does, and shows its brush there as that rectangle filled
// with the same brush; cosmetic pens draw in their solid colour.
constexpr std::uint32_t kGeometricFlat = 0x10200;  // PS_GEOMETRIC | PS_ENDCAP_FLAT
constexpr std::uint32_t kBsHatched = 2;
constexpr std::uint32_t kBsDibPatternPt = 6;

// Red and green squares of two pixels.
Dib Checker() {
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) pixels.push_back((x / 2 + y / 2) % 2 ? kGreenRef : kRedRef);
  }
  return MakeDib24(4, 4, pixels);
}

// EXTCREATEPEN in slot 1 with a brush: its style, colour and hatch, and the
// DIB of a pattern.
std::vector<std::uint8_t> PenPayload(std::uint32_t style, std::uint32_t width, std::uint32_t brushStyle,
                                     std::uint32_t colour, std::uint32_t hatch, const Dib* dib = nullptr) {
  std::vector<std::uint8_t> p;
  const auto header = static_cast<std::uint32_t>(dib ? dib->header.size() : 0);
  const auto bits = static_cast<std::uint32_t>(dib ? dib->bits.size() : 0);
  for (const std::uint32_t v : {1u, dib ? 52u : 0u, header, dib ? 52 + header : 0u, bits}) Put32(p, v);
  for (const std::uint32_t v : {style, width, brushStyle, colour, hatch, 0u}) Put32(p, v);
  if (dib) {
    p.insert(p.end(), dib->header.begin(), dib->header.end());
    p.insert(p.end(), dib->bits.begin(), dib->bits.end());
  }
  return p;
}

// A picture with the background mode (green behind opaque hatches) set,
// then the drawing.
Bytes PenPicture(bool opaque, const std::function<void(EmfWriter&)>& draw) {
  EmfWriter emf;
  emf.Record(25, {kGreenRef}).Record(18, {opaque ? 2u : 1u});
  draw(emf);
  return emf.Finish();
}

Bytes Stroke(bool opaque, const std::vector<std::uint8_t>& pen) {
  return PenPicture(opaque, [&](EmfWriter& emf) {
    emf.Raw(95, pen).Record(37, {1});
    emf.Record(27, {8, 48}).Record(54, {88, 48});
  });
}

// The pixels from (8, top) to (87, bottom), filled with a brush made by
// `brush` in slot 2, without a pen.
Bytes Filled(bool opaque, int top, int bottom, const std::function<void(EmfWriter&)>& brush) {
  return PenPicture(opaque, [&](EmfWriter& emf) {
    brush(emf);
    emf.Record(37, {2}).Record(37, {0x80000008});
    // Without a pen a rectangle leaves out two pixels on the right and at the bottom.
    emf.Record(43, {8, U(top), 89, U(bottom + 2)});
  });
}

struct PenBrushCase {
  const char* name;
  std::function<Bytes()> stroke;
  std::function<Bytes()> expected;
  std::function<Bytes()> solid;  // the same pen with a solid brush, when that must differ
};

void PrintTo(const PenBrushCase& c, std::ostream* out) { *out << c.name; }

class PenBrushes : public ::testing::TestWithParam<PenBrushCase> {};

TEST_P(PenBrushes, StrokeAsTheirBrushFills) {
  const PenBrushCase& c = GetParam();
  const QImage expected = Render(Load(c.expected(), true));
  const QImage image = Render(Load(c.stroke(), true));
  if (c.solid) {
    ASSERT_GT(Differences(Render(Load(c.solid(), true)), expected), 0) << "the brush must show";
  }
  EXPECT_EQ(Differences(image, expected), 0);
}

Bytes HatchFill(bool opaque, std::uint32_t hatch, int top = 38, int bottom = 57) {
  return Filled(opaque, top, bottom, [&](EmfWriter& emf) { emf.Record(39, {2, kBsHatched, kBlueRef, hatch}); });
}

INSTANTIATE_TEST_SUITE_P(
    Metafile, PenBrushes,
    ::testing::Values(
        PenBrushCase{"HorizontalHatch",
                     [] { return Stroke(false, PenPayload(kGeometricFlat, 20, kBsHatched, kBlueRef, 0)); },
                     [] { return HatchFill(false, 0); },
                     [] { return Stroke(false, PenPayload(kGeometricFlat, 20, 0, kBlueRef, 0)); }},
        PenBrushCase{"DiagonalCrossHatchOnOpaqueBackground",
                     [] { return Stroke(true, PenPayload(kGeometricFlat, 20, kBsHatched, kBlueRef, 5)); },
                     [] { return HatchFill(true, 5); },
                     [] { return Stroke(true, PenPayload(kGeometricFlat, 20, 0, kBlueRef, 0)); }},
        PenBrushCase{"OnePixelGeometricHatch",
                     [] { return Stroke(false, PenPayload(kGeometricFlat, 1, kBsHatched, kBlueRef, 1)); },
                     [] { return HatchFill(false, 1, 48, 48); },
                     [] { return Stroke(false, PenPayload(kGeometricFlat, 1, 0, kBlueRef, 0)); }},
        PenBrushCase{"DibPattern",
                     [] {
                       const Dib dib = Checker();
                       return Stroke(false, PenPayload(kGeometricFlat, 20, kBsDibPatternPt, 0, 0, &dib));
                     },
                     [] {
                       return Filled(false, 38, 57, [](EmfWriter& emf) {
                         const Dib dib = Checker();
                         std::vector<std::uint8_t> p;
                         const auto header = static_cast<std::uint32_t>(dib.header.size());
                         const auto bits = static_cast<std::uint32_t>(dib.bits.size());
                         for (const std::uint32_t v : {2u, 0u, 32u, header, 32 + header, bits}) Put32(p, v);
                         p.insert(p.end(), dib.header.begin(), dib.header.end());
                         p.insert(p.end(), dib.bits.begin(), dib.bits.end());
                         emf.Raw(94, p);
                       });
                     },
                     [] { return Stroke(false, PenPayload(kGeometricFlat, 20, 0, kRedRef, 0)); }},
        PenBrushCase{"CosmeticHatchIsSolid", [] { return Stroke(true, PenPayload(0, 1, kBsHatched, kBlueRef, 5)); },
                     [] { return Stroke(true, PenPayload(0, 1, 0, kBlueRef, 0)); }, nullptr}),
    [](const ::testing::TestParamInfo<PenBrushCase>& param) { return std::string(param.param.name); });

// Where text lands against its reference point (48, 48) for each alignment.
struct TextCase {
  const char* name;
  std::uint32_t align;
  std::function<bool(const QRect& ink)> placed;
};

class TextAlignment : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextAlignment, PlacesTheTextAroundTheReferencePoint) {
  const TextCase& c = GetParam();
  EmfWriter emf(5080, 2540);  // 192 x 96 pixels
  std::vector<std::uint8_t> font;
  Put32(font, 1);                                       // slot
  Put32(font, U(-24));                                  // character height
  for (int i = 0; i < 3; ++i) Put32(font, 0);           // width, escapement, orientation
  Put32(font, 400);                                     // weight
  Put32(font, 0);                                       // italic, underline, strike-out, charset
  Put32(font, 0x22000000);                              // precisions, quality, pitch and family
  for (int i = 0; i < 32; ++i) Put16(font, "DejaVu Sans"[std::min(i, 11)]);
  emf.Raw(82, font).Record(37, {1}).Record(22, {c.align}).Record(18, {1}).Record(24, {0});
  const QImage image = Render(Load(emf.TextW(96, 48, "Hxy").Finish(), true));
  QRect ink;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != kBackground) ink |= QRect(x, y, 1, 1);
    }
  }
  ASSERT_FALSE(ink.isEmpty()) << "no text drawn";
  EXPECT_GT(ink.height(), 12) << c.name;
  EXPECT_TRUE(c.placed(ink)) << c.name << ": ink at " << ink.x() << "," << ink.y() << " " << ink.width() << "x"
                             << ink.height();
}

INSTANTIATE_TEST_SUITE_P(
    Metafile, TextAlignment,
    ::testing::Values(
        TextCase{"LeftTop", 0, [](const QRect& ink) { return ink.left() >= 95 && ink.top() >= 47; }},
        TextCase{"RightTop", 2, [](const QRect& ink) { return ink.right() <= 97 && ink.top() >= 47; }},
        TextCase{"CentreTop", 6, [](const QRect& ink) { return ink.left() < 90 && ink.right() > 102; }},
        TextCase{"LeftBottom", 8, [](const QRect& ink) { return ink.left() >= 95 && ink.bottom() <= 49; }},
        TextCase{"LeftBaseline", 24,
                 [](const QRect& ink) { return ink.top() < 40 && ink.bottom() > 50 && ink.bottom() < 60; }}),
    [](const ::testing::TestParamInfo<TextCase>& param) { return std::string(param.param.name); });

// ---- clip work ----

// Boxes of 2 x 2 units, 4 apart in rows of 50, excluded from the clip one
// by one, then a rectangle over all of them, in a Windows metafile.
constexpr int kBoxColumns = 50;

int BoxRows(int boxes) { return (boxes + kBoxColumns - 1) / kBoxColumns; }

Bytes WmfExcludingBoxes(int boxes) {
  const int rows = BoxRows(boxes);
  WmfWriter wmf(WmfWriter::Box{0, 0, 4 * kBoxColumns, static_cast<std::int16_t>(4 * rows), 96});
  wmf.Record(0x02FC, {0, kRedRef & 0xFFFF, kRedRef >> 16, 0}).Record(0x012D, {0});
  wmf.Record(0x02FA, {5, 0, 0, 0, 0}).Record(0x012D, {1});
  for (int i = 0; i < boxes; ++i) {
    const int left = 4 * (i % kBoxColumns) + 1;
    const int top = 4 * (i / kBoxColumns) + 1;
    wmf.Record(0x0415, {top + 2, left + 2, top, left});
  }
  return wmf.Record(0x041B, {4 * rows + 1, 4 * kBoxColumns + 1, 0, 0}).Finish();
}

// The same in an enhanced metafile whose world transform turns it a quarter
// turn, so that the boxes are no longer upright rectangles when they are
// combined: (x, y) lands at (rows * 4 - y, x).
Bytes EmfExcludingTurnedBoxes(int boxes) {
  const int rows = BoxRows(boxes);
  EmfWriter emf(4 * rows * 2540 / 96, 4 * kBoxColumns * 2540 / 96);
  emf.Record(35, {F(0), F(1), F(-1), F(0), F(static_cast<float>(4 * rows)), F(0)});
  for (int i = 0; i < boxes; ++i) {
    const int left = 4 * (i % kBoxColumns) + 1;
    const int top = 4 * (i / kBoxColumns) + 1;
    emf.Record(29, {U(left), U(top), U(left + 2), U(top + 2)});
  }
  return EmfRect(RedFillNoPen(emf), 0, 0, 4 * kBoxColumns + 1, 4 * rows + 1).Finish();
}

struct ClipWorkCase {
  const char* name;
  bool turned;
  int boxes;
};

class ClipWork : public ::testing::TestWithParam<ClipWorkCase> {};

// Many small clip rectangles used to cost time growing with the cube of
// their number, none of it counted against the budget: now the work is
// counted, stays far below the budget, and every box is cut out exactly.
TEST_P(ClipWork, ManyExcludedBoxesAreCheapCountedAndExact) {
  const ClipWorkCase& c = GetParam();
  const MetafileImage metafile =
      c.turned ? Load(EmfExcludingTurnedBoxes(c.boxes), true) : Load(WmfExcludingBoxes(c.boxes), false);
  QImage image(metafile.Width(), metafile.Height(), QImage::Format_ARGB32);
  image.fill(kBackground);
  QPainter painter(&image);
  const std::size_t work = metafile.Play(painter);
  painter.end();
  EXPECT_GT(work, static_cast<std::size_t>(c.boxes)) << "every clip record counts";
  EXPECT_LT(work, MetafileImage::kWorkBudget / 4) << "the whole picture is drawn";
  const int rows = BoxRows(c.boxes);
  int holes = 0;
  int wrong = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // The unit square of the file that this pixel shows.
      const int u = c.turned ? y : x;
      const int v = c.turned ? 4 * rows - 1 - x : y;
      const bool hole = u % 4 >= 1 && u % 4 <= 2 && v % 4 >= 1 && v % 4 <= 2 && (v / 4) * kBoxColumns + u / 4 < c.boxes;
      holes += hole;
      wrong += image.pixel(x, y) != (hole ? kBackground : kRed);
    }
  }
  EXPECT_EQ(holes, 4 * c.boxes);
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Metafile, ClipWork,
                         ::testing::Values(ClipWorkCase{"OneBox", false, 1}, ClipWorkCase{"TwoThousandBoxes", false, 2000},
                                           ClipWorkCase{"TenThousandBoxes", false, 10000},
                                           ClipWorkCase{"TurnedBox", true, 1},
                                           ClipWorkCase{"AThousandTurnedBoxes", true, 1000}),
                         [](const ::testing::TestParamInfo<ClipWorkCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
