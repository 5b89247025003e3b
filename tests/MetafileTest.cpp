// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Enhanced and Windows metafiles: their size in pixels, the files refused and
// why, and what playing them draws, pixel by pixel.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/Strips.h"
#include "platform/image/FormatError.h"
#include "platform/graphics/Graphics.h"
#include "platform/metafile/Metafile.h"
#include "platform/system/SysUtils.h"
#include "tests/ImageDifferences.h"
#include "tests/MetafileWriter.h"
#include "tests/TempDir.h"

namespace {

using namespace metafile_writer;
using Bytes = std::vector<std::uint8_t>;

// Text needs a GUI application for its fonts.
class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "metafile_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QGuiApplication> app_;
};
[[maybe_unused]] auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// The colour of pixels the metafile leaves alone: the viewer's background.
constexpr QRgb kBackground = 0xFFFF00FF;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;

// COLORREF values: 0x00BBGGRR.
constexpr std::uint32_t kRedRef = 0x0000FF;
constexpr std::uint32_t kGreenRef = 0x00FF00;
constexpr std::uint32_t kBlueRef = 0xFF0000;

std::uint32_t F(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}
std::uint32_t U(std::int32_t value) { return static_cast<std::uint32_t>(value); }

MetafileImage Load(const Bytes& bytes, bool enhanced) {
  return enhanced ? MetafileImage::FromEmf(bytes.data(), bytes.size())
                  : MetafileImage::FromWmf(bytes.data(), bytes.size());
}

// Plays a metafile at natural size over the background colour.
QImage Render(const MetafileImage& metafile) {
  QImage image(metafile.Width(), metafile.Height(), QImage::Format_ARGB32);
  image.fill(kBackground);
  QPainter painter(&image);
  metafile.Play(painter);
  return image;
}

bool Near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) <= 40 && std::abs(qGreen(a) - qGreen(b)) <= 40 &&
         std::abs(qBlue(a) - qBlue(b)) <= 40;
}

// Rectangles filled in order over the background give the expected picture.
struct Area {
  QRect rect;
  QRgb colour;
};

// Pixels that differ from the expected picture, leaving out those within a
// pixel of a rectangle's edge, where rounding may go either way.
int Mismatches(const QImage& image, const std::vector<Area>& areas) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      QRgb expected = kBackground;
      bool edge = false;
      for (const Area& area : areas) {
        if (area.rect.contains(x, y)) expected = area.colour;
        if (area.rect.adjusted(-1, -1, 1, 1).contains(x, y) && !area.rect.adjusted(1, 1, -1, -1).contains(x, y)) {
          edge = true;
        }
      }
      if (!edge && !Near(image.pixel(x, y), expected)) ++count;
    }
  }
  return count;
}

// ---- records shared by the drawings ----

// A red brush in slot 1 and no pen, selected.
EmfWriter& RedFillNoPen(EmfWriter& emf) {
  return emf.Record(39, {1, 0, kRedRef, 0}).Record(37, {1}).Record(37, {0x80000008});
}

EmfWriter& EmfRect(EmfWriter& emf, int left, int top, int right, int bottom) {
  return emf.Record(43, {U(left), U(top), U(right), U(bottom)});
}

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

// ---- sizes ----

struct SizeCase {
  const char* name;
  bool enhanced;
  std::function<Bytes()> make;
  int width;
  int height;
};

class Size : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Size, IsWhatAWindowsProgramReports) {
  const SizeCase& c = GetParam();
  const MetafileImage metafile = Load(c.make(), c.enhanced);
  EXPECT_EQ(metafile.Width(), c.width) << c.name;
  EXPECT_EQ(metafile.Height(), c.height) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Metafile, Size,
    ::testing::Values(
        SizeCase{"EmfFrameOfOneInch", true, [] { return EmfWriter(2540, 2540).Finish(); }, 96, 96},
        SizeCase{"EmfFrameRoundsToNearest", true, [] { return EmfWriter(2899, 1000).Finish(); }, 110, 38},
        SizeCase{"EmfFrameCountsRightMinusLeft", true, [] { return EmfWriter(2553, 2553).Finish(); }, 96, 96},
        SizeCase{"EmfFrameAwayFromTheOrigin", true, [] { return EmfWriter(1270, 0, -1270, -2540).Finish(); }, 96,
                 96},
        SizeCase{"EmfEmptyFrame", true, [] { return EmfWriter(500, 500, 500, 500).Finish(); }, 0, 0},
        SizeCase{"PlaceableBox", false, [] { return WmfWriter(WmfWriter::Box{0, 0, 1369, 1369, 1200}).Finish(); },
                 110, 110},
        SizeCase{"PlaceableBoxAwayFromTheOrigin", false,
                 [] { return WmfWriter(WmfWriter::Box{-100, -50, 500, 250, 600}).Finish(); }, 96, 48},
        SizeCase{"PlaceableEmptyBox", false, [] { return WmfWriter(WmfWriter::Box{5, 5, 5, 5, 1440}).Finish(); }, 0,
                 0},
        SizeCase{"WmfWindowExtent", false, [] { return WmfWriter().Record(0x020C, {100, 200}).Finish(); }, 200,
                 100},
        SizeCase{"WmfFirstWindowExtentCounts", false,
                 [] { return WmfWriter().Record(0x020C, {-100, -200}).Record(0x020C, {5, 5}).Finish(); }, 200, 100},
        SizeCase{"WmfWithoutWindowExtent", false, [] { return WmfWriter().Record(0x0213, {1, 1}).Finish(); }, 0,
                 0}),
    [](const ::testing::TestParamInfo<SizeCase>& param) { return std::string(param.param.name); });

TEST(MetafileSize, PlaceableChecksumIsNotEnforced) {
  Bytes bytes = WmfWriter(WmfWriter::Box{0, 0, 960, 480, 960}).Finish();
  bytes[20] ^= 0xFF;
  const MetafileImage metafile = Load(bytes, false);
  EXPECT_EQ(metafile.Width(), 96);
  EXPECT_EQ(metafile.Height(), 48);
}

// ---- malformed files ----

Bytes SmallEmf() {
  EmfWriter emf;
  return EmfRect(emf, 0, 0, 10, 10).Finish();  // the rectangle record starts at byte 88
}

Bytes SmallWmf() { return WmfWriter(WmfWriter::Box{0, 0, 96, 96, 96}).Record(0x041B, {9, 9, 0, 0}).Finish(); }

Bytes With32(Bytes bytes, std::size_t at, std::uint32_t value) {
  Set32(bytes, at, value);
  return bytes;
}

Bytes With16(Bytes bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
  return bytes;
}

Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

struct BadCase {
  const char* name;
  bool enhanced;
  std::function<Bytes()> make;
  const char* reason;  // part of the message
};

class Malformed : public ::testing::TestWithParam<BadCase> {};

TEST_P(Malformed, IsRefusedWithItsReason) {
  const BadCase& c = GetParam();
  const Bytes bytes = c.make();
  try {
    Load(bytes, c.enhanced);
    FAIL() << c.name << " was accepted";
  } catch (const FormatError& error) {
    EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
        << c.name << ": \"" << error.what() << "\" does not say \"" << c.reason << "\"";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Metafile, Malformed,
    ::testing::Values(
        BadCase{"EmfEmpty", true, [] { return Bytes{}; }, "too short"},
        BadCase{"EmfCutInHeader", true, [] { return Cut(SmallEmf(), 60); }, "too short"},
        BadCase{"EmfNotAHeader", true, [] { return With32(SmallEmf(), 0, 2); }, "does not start"},
        BadCase{"EmfNoSignature", true, [] { return With32(SmallEmf(), 40, 0); }, "signature"},
        BadCase{"EmfHeaderSizeUnaligned", true, [] { return With32(SmallEmf(), 4, 90); }, "header size"},
        BadCase{"EmfDescriptionOutsideHeader", true,
                [] { return With32(With32(SmallEmf(), 60, 10), 64, 88); }, "description"},
        BadCase{"EmfCutOff", true, [] { return Cut(SmallEmf(), SmallEmf().size() - 20); }, "cut off"},
        BadCase{"EmfRecordSizeZero", true, [] { return With32(SmallEmf(), 92, 0); }, "less than 8"},
        BadCase{"EmfRecordSizeUnaligned", true, [] { return With32(SmallEmf(), 92, 26); }, "multiple of 4"},
        BadCase{"EmfRecordPastTheEnd", true, [] { return With32(SmallEmf(), 92, 0x7FFFFFF8); }, "past the end"},
        BadCase{"EmfNoEndRecord", true,
                [] {
                  const Bytes bytes = SmallEmf();
                  return With32(bytes, bytes.size() - 20, 70);  // the end record made a comment
                },
                "no end-of-file"},
        BadCase{"EmfHugeFrame", true, [] { return EmfWriter(0x7FFFFFFF, 0x7FFFFFFF).Finish(); }, "more than 65536"},
        BadCase{"EmfFrameInsideOut", true, [] { return EmfWriter(0, 2540, 2540, 0).Finish(); }, "negative"},
        BadCase{"EmfRecordTooShort", true, [] { return EmfWriter().Record(43, {0, 0}).Finish(); }, "too short"},
        BadCase{"EmfMorePointsThanBytes", true,
                [] { return With32(EmfWriter().Points16(87, {0, 0, 5, 5}).Finish(), 88 + 24, 1000000); },
                "points"},
        BadCase{"EmfTextOutsideRecord", true,
                [] { return With32(EmfWriter().TextW(0, 0, "abc").Finish(), 88 + 48, 5000); }, "text"},
        BadCase{"WmfEmpty", false, [] { return Bytes{}; }, "too short"},
        BadCase{"WmfPlaceableHeaderOnly", false, [] { return Cut(SmallWmf(), 22); }, "too short"},
        BadCase{"WmfZeroUnitsPerInch", false, [] { return With16(SmallWmf(), 14, 0); }, "units per inch"},
        BadCase{"WmfHugeBox", false, [] { return WmfWriter(WmfWriter::Box{0, 0, 32767, 10, 1}).Finish(); },
                "more than 65536"},
        BadCase{"WmfBadType", false, [] { return With16(SmallWmf(), 22, 7); }, "does not start"},
        BadCase{"WmfBadHeaderSize", false, [] { return With16(SmallWmf(), 24, 32); }, "not 9 words"},
        BadCase{"WmfRecordSizeTooSmall", false, [] { return With32(SmallWmf(), 40, 2); }, "less than 3"},
        BadCase{"WmfRecordPastTheEnd", false, [] { return With32(SmallWmf(), 40, 0x7FFFFFFF); }, "past the end"},
        BadCase{"WmfNoEndRecord", false, [] { return Cut(SmallWmf(), SmallWmf().size() - 6); }, "no end-of-file"},
        BadCase{"WmfMorePointsThanWords", false,
                [] { return WmfWriter().Record(0x0325, {500, 1, 1, 2, 2}).Finish(); }, "points"}),
    [](const ::testing::TestParamInfo<BadCase>& param) { return std::string(param.param.name); });

// ---- through the picture ----

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(MetafilePicture, LoadsByExtensionAndCutsIntoEmptyStrips) {
  TempDir dir;
  const std::string path = dir / "drawing.EMF";
  EmfWriter emf(5080, 2540);  // 192 x 96
  WriteFile(path, EmfRect(RedFillNoPen(emf), 0, 0, 192, 96).Finish());

  TPicture working(385, 241);
  working.LoadFromFile(path);
  EXPECT_EQ(working.Width(), 192);
  EXPECT_EQ(working.Height(), 96);
  EXPECT_THROW(working.Canvas().Pixel(0, 0), EInvalidOperation);
  EXPECT_EQ(working.Width(), 192) << "a failed pixel read must leave the metafile";

  TPicture scratch;
  int warnings = 0;
  picture::CutIntoStrips(working, scratch, path, [&](const std::string&, const std::string&) { ++warnings; });
  EXPECT_EQ(warnings, 0);
  EXPECT_NE(dynamic_cast<const TBitmap*>(working.Graphic()), nullptr) << "the metafile gives way to a bitmap";
  EXPECT_EQ(working.Width(), (192 / picture::StripWidth + 1) * picture::StripWidth);
  EXPECT_EQ(working.Height(), 0);
  for (int k = 1; k <= 192 / picture::StripWidth + 1; ++k) {
    const std::string strip = picture::StripFileName(path, k);
    ASSERT_TRUE(std::filesystem::exists(strip)) << strip;
    EXPECT_EQ(std::filesystem::file_size(strip), 0u) << strip;
  }
}

// The viewer repaints often: the records are played once per placement, and
// each repaint draws what that play made, at the place the painter asks.
TEST(MetafilePicture, RepaintsDrawThePictureRenderedOnce) {
  EmfWriter emf(5080, 2540);  // 192 x 96
  const Bytes bytes = EmfRect(RedFillNoPen(emf), 10, 20, 50, 60).Finish();
  TMetafile metafile;
  metafile.LoadFromBytes(bytes.data(), bytes.size(), true);
  const auto draw = [&](int x, int y) {
    QImage image(100, 80, QImage::Format_ARGB32);  // smaller than the metafile
    image.fill(kBackground);
    QPainter painter(&image);
    metafile.Draw(painter, x, y);
    return image;
  };
  const QImage first = draw(0, 0);
  EXPECT_EQ(Mismatches(first, {{QRect(10, 20, 40, 40), kRed}}), 0);
  EXPECT_EQ(draw(0, 0), first);
  EXPECT_EQ(draw(0, 0), first);
  EXPECT_EQ(metafile.Plays(), 1);
  EXPECT_EQ(Mismatches(draw(5, -10), {{QRect(15, 10, 40, 40), kRed}}), 0);
  EXPECT_EQ(metafile.Plays(), 2);
}

TEST(MetafilePicture, RefusedFileNamesTheFileAndKeepsThePicture) {
  TempDir dir;
  const std::string good = dir / "good.wmf";
  const std::string bad = dir / "bad.wmf";
  WriteFile(good, SmallWmf());
  WriteFile(bad, Cut(SmallWmf(), SmallWmf().size() - 6));
  TPicture picture;
  picture.LoadFromFile(good);
  try {
    picture.LoadFromFile(bad);
    FAIL() << "the damaged file was accepted";
  } catch (const EInvalidGraphic& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(bad), std::string::npos) << message;
    EXPECT_NE(message.find("no end-of-file"), std::string::npos) << message;
  }
  EXPECT_EQ(picture.Width(), 96);
  EXPECT_NE(dynamic_cast<const TMetafile*>(picture.Graphic()), nullptr);
}

// ---- public conformance files ----

std::string TestData(const std::string& relative) { return std::string(VELMORA_TESTDATA) + "/" + relative; }

std::vector<std::filesystem::path> FilesIn(const std::string& relative) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TestData(relative))) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool IsEnhanced(const std::filesystem::path& path) { return path.extension() == ".emf"; }

class ConformanceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(TestData("emf"))) GTEST_SKIP() << "no test data at " << TestData("");
  }
};

TEST_F(ConformanceFiles, GoodFilesLoadWithSaneSizesAndDraw) {
  int files = 0;
  for (const std::string folder : {"emf/good", "wmf/good"}) {
    for (const auto& path : FilesIn(folder)) {
      SCOPED_TRACE(path.filename().string());
      ++files;
      const MetafileImage metafile = Load(ReadFile(path), IsEnhanced(path));
      EXPECT_LE(metafile.Width(), 5000);
      EXPECT_LE(metafile.Height(), 5000);
      if (metafile.Width() == 0) continue;  // a Windows metafile with neither placeable header nor window
      QImage image(std::min(metafile.Width(), 1200), std::min(metafile.Height(), 1200), QImage::Format_ARGB32);
      image.fill(kBackground);
      {
        QPainter painter(&image);
        metafile.Play(painter);
      }
      int drawn = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) drawn += image.pixel(x, y) != kBackground;
      }
      // This one draws above its frame (bounds from y = -517, frame from 0),
      // so nothing of it shows.
      if (path.filename() == "emf-ea__EA-test-file-001.emf") continue;
      EXPECT_GT(drawn, 0) << "nothing drawn";
    }
  }
  EXPECT_EQ(files, 26);
}

TEST_F(ConformanceFiles, KnownSizes) {
  const struct {
    const char* file;
    int width, height;
  } cases[] = {
      {"emf/good/pillow__drawing.emf", 110, 110},  // Windows renders it 82 x 164 at 72 x 144 dpi
      {"wmf/good/pillow__drawing.wmf", 110, 110},  // and this 82 x 82 at 72 dpi
      {"emf/good/libuemf__test_mm_twips_ref.emf", 1122, 794},  // an A4 landscape page
      {"emf/good/emf__test-153.emf", 286, 224},                // a frame with negative y
      {"wmf/good/libwmf__examples__sample.wmf", 302, 271},     // a box with negative origin
      {"wmf/good/libwmf__examples__p0000001.wmf", 4800, 1792},  // no placeable header
      {"wmf/good/libwmf__examples__text.wmf", 0, 0},            // no placeable header, no window
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = TestData(c.file);
    const MetafileImage metafile = Load(ReadFile(path), IsEnhanced(path));
    EXPECT_EQ(metafile.Width(), c.width) << c.file;
    EXPECT_EQ(metafile.Height(), c.height) << c.file;
  }
}

TEST_F(ConformanceFiles, QuestionableFilesLoadOrAreRefusedCleanly) {
  for (const std::string folder : {"emf/questionable", "wmf/questionable"}) {
    for (const auto& path : FilesIn(folder)) {
      SCOPED_TRACE(path.filename().string());
      try {
        const MetafileImage metafile = Load(ReadFile(path), IsEnhanced(path));
        if (metafile.Width() > 0 && metafile.Height() > 0) Render(metafile);
      } catch (const FormatError&) {
      }
    }
  }
}

TEST_F(ConformanceFiles, BadFilesAreRefused) {
  int files = 0;
  for (const std::string folder : {"emf/bad", "wmf/bad"}) {
    for (const auto& path : FilesIn(folder)) {
      ++files;
      const Bytes bytes = ReadFile(path);
      EXPECT_THROW(Load(bytes, IsEnhanced(path)), FormatError) << path.filename();
    }
  }
  EXPECT_EQ(files, 22);
}

// Share of pixels whose colours differ clearly.
double DifferentShare(const QImage& a, const QImage& b) {
  int different = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) different += !Near(a.pixel(x, y), b.pixel(x, y));
  }
  return static_cast<double>(different) / (a.width() * a.height());
}

// Windows' own rendering of a red disc with a black rim, stretched to 72 x 144
// dpi, against ours at the same size. (The Windows metafile's rendering beside
// it was fitted to what the file draws, not to its placeable box, so it is not
// comparable.)
TEST_F(ConformanceFiles, LooksLikeWindowsRendering) {
  const struct {
    const char* file;
    const char* reference;
  } cases[] = {
      {"emf/good/pillow__drawing.emf", "emf/reference/pillow__drawing_emf_ref_72_144.png"},
  };
  for (const auto& c : cases) {
    const QImage reference = QImage(QString::fromStdString(TestData(c.reference))).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(reference.isNull()) << c.reference;
    const std::filesystem::path path = TestData(c.file);
    const MetafileImage metafile = Load(ReadFile(path), IsEnhanced(path));
    QImage ours(reference.size(), QImage::Format_ARGB32);
    ours.fill(kWhite);
    {
      QPainter painter(&ours);
      painter.scale(static_cast<double>(reference.width()) / metafile.Width(),
                    static_cast<double>(reference.height()) / metafile.Height());
      metafile.Play(painter);
    }
    EXPECT_LT(DifferentShare(ours, reference), 0.03) << c.file;
    EXPECT_TRUE(Near(ours.pixel(0, 0), kWhite)) << c.file;
    EXPECT_TRUE(Near(ours.pixel(ours.width() / 2, ours.height() / 2), kRed)) << c.file;
  }
}

}  // namespace
