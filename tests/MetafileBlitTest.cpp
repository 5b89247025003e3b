// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Bitmaps blended, keyed and masked, shaded fills and flood fills in
// metafiles, drawn pixel by pixel against the system's rules for them.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/metafile/Metafile.h"
#include "tests/MetafileWriter.h"

namespace {

using namespace metafile_writer;
using Bytes = std::vector<std::uint8_t>;

constexpr QRgb kBackground = 0xFFFF00FF;  // the viewer's colour where nothing is drawn
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kBlack = 0xFF000000;

// COLORREF values: 0x00BBGGRR.
constexpr std::uint32_t kRedRef = 0x0000FF;
constexpr std::uint32_t kGreenRef = 0x00FF00;
constexpr std::uint32_t kBlueRef = 0xFF0000;
constexpr std::uint32_t kBlackRef = 0x000000;
constexpr std::uint32_t kBackgroundRef = 0xFF00FF;

constexpr std::uint32_t kSourceCopy = 0x00CC0020;
constexpr std::uint32_t kNullBrush = 0x80000005;
constexpr std::uint32_t kNullPen = 0x80000008;

std::uint32_t U(int value) { return static_cast<std::uint32_t>(value); }

// Drawn onto a premultiplied picture, as the window draws: Qt takes its
// fastest ways to scale bitmaps onto those.
QImage Render(const Bytes& bytes, bool enhanced, std::size_t* work = nullptr) {
  const MetafileImage metafile = enhanced ? MetafileImage::FromEmf(bytes.data(), bytes.size())
                                          : MetafileImage::FromWmf(bytes.data(), bytes.size());
  QImage image(metafile.Width(), metafile.Height(), QImage::Format_ARGB32_Premultiplied);
  image.fill(kBackground);
  QPainter painter(&image);
  const std::size_t done = metafile.Play(painter);
  if (work) *work = done;
  return image;
}

// What a pixel should be; none where rounding may go either way.
using Expected = std::function<std::optional<QRgb>(int x, int y)>;

// The pixels further than `tolerance` in some channel from what is expected.
int Mismatches(const QImage& image, const Expected& expected, int tolerance) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const std::optional<QRgb> want = expected(x, y);
      if (!want) continue;
      const QRgb got = image.pixel(x, y);
      if (std::abs(qRed(got) - qRed(*want)) > tolerance || std::abs(qGreen(got) - qGreen(*want)) > tolerance ||
          std::abs(qBlue(got) - qBlue(*want)) > tolerance) {
        ++count;
      }
    }
  }
  return count;
}

// A picture split into areas: the first that holds the pixel gives its
// colour; pixels within a pixel of an area's edge are not judged.
Expected Areas(std::vector<std::pair<QRect, QRgb>> areas) {
  return [areas](int x, int y) -> std::optional<QRgb> {
    for (const auto& [rect, colour] : areas) {
      if (rect.adjusted(-1, -1, 1, 1).contains(x, y) && !rect.adjusted(1, 1, -1, -1).contains(x, y)) {
        return std::nullopt;
      }
    }
    for (const auto& [rect, colour] : areas) {
      if (rect.contains(x, y)) return colour;
    }
    return kBackground;
  };
}

// A blue square over the whole 96 x 96 picture, with no pen.
EmfWriter BlueGround() {
  EmfWriter emf;
  emf.Record(39, {1, 0, kBlueRef, 0}).Record(37, {1}).Record(37, {kNullPen});
  emf.Record(43, {0, 0, 96, 96});
  return emf;
}

Dib Quadrants() { return MakeDib24(2, 2, {kRedRef, kGreenRef, kBlueRef, 0xFFFFFF}); }

// The blend function: operation, flags, constant opacity, per-pixel alpha.
std::uint32_t Blend(int constant, bool perPixel) { return U(constant) << 16 | (perPixel ? 1u << 24 : 0u); }

struct DrawCase {
  const char* name;
  bool enhanced;
  std::function<Bytes()> make;
  Expected expected;
  int tolerance;
};

void PrintTo(const DrawCase& c, std::ostream* out) { *out << c.name; }

class BlitDrawing : public ::testing::TestWithParam<DrawCase> {};

TEST_P(BlitDrawing, MatchesTheSystemsRules) {
  const DrawCase& c = GetParam();
  const QImage image = Render(c.make(), c.enhanced);
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(Mismatches(image, c.expected, c.tolerance), 0) << c.name;
}

// Over blue, red at opacity a / 255 gives red a and blue 255 - a.
QRgb RedOverBlue(int alpha) { return qRgb(alpha, 0, 255 - alpha); }

// Two pixels side by side, premultiplied: opaque red and red at half opacity.
Dib OpaqueAndHalfRed() { return MakeDib32(2, 1, {0xFFFF0000, 0x80800000}); }

INSTANTIATE_TEST_SUITE_P(
    Blending, BlitDrawing,
    ::testing::Values(
        DrawCase{"ConstantOpacity", true,
                 [] {
                   return BlueGround()
                       .Raw(114, StretchBltPayload(QRect(0, 0, 96, 96), Blend(128, false), QRect(0, 0, 2, 2),
                                                   MakeDib24(2, 2, {kRedRef, kRedRef, kRedRef, kRedRef})))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 96, 96), RedOverBlue(128)}}), 2},
        DrawCase{"PerPixelPremultipliedAlpha", true,
                 [] {
                   return BlueGround()
                       .Raw(114, StretchBltPayload(QRect(0, 0, 96, 96), Blend(255, true), QRect(0, 0, 2, 1),
                                                   OpaqueAndHalfRed()))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 48, 96), kRed}, {QRect(48, 0, 48, 96), RedOverBlue(128)}}), 2},
        DrawCase{"PerPixelAlphaTimesConstantOpacity", true,
                 [] {
                   return BlueGround()
                       .Raw(114, StretchBltPayload(QRect(0, 0, 96, 96), Blend(128, true), QRect(0, 0, 2, 1),
                                                   OpaqueAndHalfRed()))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 48, 96), RedOverBlue(128)}, {QRect(48, 0, 48, 96), RedOverBlue(64)}}), 2},
        DrawCase{"AlphaIgnoredUnlessAsked", true,
                 [] {
                   return BlueGround()
                       .Raw(114, StretchBltPayload(QRect(0, 0, 96, 96), Blend(255, false), QRect(0, 0, 2, 1),
                                                   MakeDib32(2, 1, {0xFFFF0000, 0x00FF0000})))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 96, 96), kRed}}), 2},
        DrawCase{"SourceBeyondTheBitmapDrawsNothing", true,
                 [] {
                   return BlueGround()
                       .Raw(114, StretchBltPayload(QRect(0, 0, 96, 96), Blend(255, true), QRect(1, 0, 2, 1),
                                                   OpaqueAndHalfRed()))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 96, 96), kBlue}}), 2},
        DrawCase{"TransparentColourKeyedOut", true,
                 [] {
                   return EmfWriter()
                       .Raw(116, StretchBltPayload(QRect(0, 0, 96, 96), kGreenRef, QRect(0, 0, 2, 2), Quadrants()))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 48, 48), kRed}, {QRect(0, 48, 48, 48), kBlue}, {QRect(48, 48, 48, 48), 0xFFFFFFFF}}),
                 2},
        DrawCase{"TransparentBltStretchesPartOfTheSource", true,
                 [] {
                   return EmfWriter()
                       .Raw(116, StretchBltPayload(QRect(0, 0, 96, 48), 0xFFFFFF, QRect(0, 1, 2, 1), Quadrants()))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 48, 48), kBlue}}), 2}),
    [](const ::testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

// Across 96 pixels from colour a at the first to nearly b at the last, as
// the system shades: pixel i takes a + (b - a) * i / 96.
QRgb Shade(QRgb a, QRgb b, int i) {
  const auto mix = [&](int from, int to) { return from + (to - from) * i / 96; };
  return qRgb(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b)));
}

INSTANTIATE_TEST_SUITE_P(
    Gradients, BlitDrawing,
    ::testing::Values(
        DrawCase{"RectangleAcross", true,
                 [] {
                   return EmfWriter()
                       .Raw(118, GradientFillPayload(0, {{0, 0, 0xFF0000}, {96, 96, 0x0000FF}}, {0, 1}))
                       .Finish();
                 },
                 [](int x, int) -> std::optional<QRgb> { return Shade(kRed, kBlue, x); }, 3},
        DrawCase{"RectangleDown", true,
                 [] {
                   return EmfWriter()
                       .Raw(118, GradientFillPayload(1, {{0, 0, 0x00FF00}, {96, 96, 0xFF0000}}, {0, 1}))
                       .Finish();
                 },
                 [](int, int y) -> std::optional<QRgb> { return Shade(kGreen, kRed, y); }, 3},
        DrawCase{"TwoRectangles", true,
                 [] {
                   return EmfWriter()
                       .Raw(118, GradientFillPayload(
                                     0, {{0, 0, 0xFF0000}, {48, 96, 0x000000}, {48, 0, 0x000000}, {96, 96, 0x0000FF}},
                                     {0, 1, 2, 3}))
                       .Finish();
                 },
                 [](int x, int) -> std::optional<QRgb> {
                   return x < 48 ? Shade(kRed, kBlack, 2 * x) : Shade(kBlack, kBlue, 2 * (x - 48));
                 },
                 6},
        DrawCase{"IndexPastTheVerticesSkipsOnlyItsRectangle", true,
                 [] {
                   return EmfWriter()
                       .Raw(118, GradientFillPayload(0, {{0, 0, 0xFF0000}, {48, 96, 0xFF0000}, {96, 0, 0x0000FF}},
                                                     {2, 7, 0, 1}))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 48, 96), kRed}}), 2},
        DrawCase{"Triangle", true,
                 [] {
                   return EmfWriter()
                       .Raw(118, GradientFillPayload(2, {{0, 0, 0xFF0000}, {96, 0, 0x00FF00}, {0, 96, 0x0000FF}},
                                                     {0, 1, 2}))
                       .Finish();
                 },
                 [](int x, int y) -> std::optional<QRgb> {
                   const double u = (x + 0.5) / 96;  // the share of the corner at (96, 0)
                   const double v = (y + 0.5) / 96;  // and of the one at (0, 96)
                   if (std::abs(u + v - 1) < 0.03) return std::nullopt;
                   if (u + v > 1) return kBackground;
                   return qRgb(static_cast<int>(255 * (1 - u - v)), static_cast<int>(255 * u),
                               static_cast<int>(255 * v));
                 },
                 3}),
    [](const ::testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

// An 8 x 8 red bitmap whose left half its mask keeps.
Dib RedSquare() { return MakeDib24(8, 8, std::vector<std::uint32_t>(64, kRedRef)); }
Dib LeftHalfMask(int size) {
  std::vector<int> bits;
  for (int i = 0; i < size * size; ++i) bits.push_back(i % size < size / 2);
  return MakeDib1(size, size, bits);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, BlitDrawing,
    ::testing::Values(
        DrawCase{"MaskedCopyKeepsTheDestinationWhereClear", true,
                 [] {
                   return EmfWriter()
                       .Raw(78, MaskBltPayload(QRect(20, 20, 8, 8), 0xAACC0020, QPoint(0, 0), RedSquare(), QPoint(0, 0),
                                               LeftHalfMask(8)))
                       .Finish();
                 },
                 Areas({{QRect(20, 20, 4, 8), kRed}}), 0},
        DrawCase{"BackgroundOperationWhereTheMaskIsClear", true,
                 [] {
                   // Black where the mask is clear.
                   return EmfWriter()
                       .Raw(78, MaskBltPayload(QRect(20, 20, 8, 8), 0x00CC0020, QPoint(0, 0), RedSquare(), QPoint(0, 0),
                                               LeftHalfMask(8)))
                       .Finish();
                 },
                 Areas({{QRect(20, 20, 4, 8), kRed}, {QRect(24, 20, 4, 8), kBlack}}), 0},
        DrawCase{"MaskOffsetFromTheSource", true,
                 [] {
                   // The mask's column 2 lies on the source's first: three set columns remain.
                   return EmfWriter()
                       .Raw(78, MaskBltPayload(QRect(20, 20, 8, 8), 0xAACC0020, QPoint(0, 0), RedSquare(), QPoint(1, 0),
                                               LeftHalfMask(8)))
                       .Finish();
                 },
                 Areas({{QRect(20, 20, 3, 8), kRed}}), 0},
        DrawCase{"ParallelogramMirrors", true,
                 [] {
                   const QPoint corners[3] = {{96, 0}, {0, 0}, {96, 96}};
                   return EmfWriter().Raw(79, PlgBltPayload(corners, QRect(0, 0, 2, 2), Quadrants())).Finish();
                 },
                 Areas({{QRect(48, 0, 48, 48), kRed},
                        {QRect(0, 0, 48, 48), kGreen},
                        {QRect(48, 48, 48, 48), kBlue},
                        {QRect(0, 48, 48, 48), 0xFFFFFFFF}}),
                 0},
        DrawCase{"ParallelogramSheared", true,
                 [] {
                   const QPoint corners[3] = {{0, 0}, {48, 0}, {48, 96}};
                   return EmfWriter().Raw(79, PlgBltPayload(corners, QRect(0, 0, 1, 1), RedSquare())).Finish();
                 },
                 [](int x, int y) -> std::optional<QRgb> {
                   const double shift = (y + 0.5) / 2;  // the left edge moves half a pixel each row
                   if (std::abs(x + 0.5 - shift) < 1.5 || std::abs(x + 0.5 - shift - 48) < 1.5) return std::nullopt;
                   return x + 0.5 > shift && x + 0.5 < shift + 48 ? kRed : kBackground;
                 },
                 0},
        DrawCase{"ParallelogramThroughAMask", true,
                 [] {
                   const QPoint corners[3] = {{0, 0}, {64, 0}, {0, 64}};
                   const Dib mask = LeftHalfMask(8);
                   return EmfWriter().Raw(79, PlgBltPayload(corners, QRect(0, 0, 8, 8), RedSquare(), &mask)).Finish();
                 },
                 Areas({{QRect(0, 0, 32, 64), kRed}}), 0}),
    [](const ::testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

// A black square outline from (20, 20) to (59, 59), filled in as squares
// without a pen so that only the fills' edges matter (a rectangle without a
// pen stops a pixel short of its right and bottom edges), then a red brush.
EmfWriter EmfBox() {
  EmfWriter emf;
  emf.Record(37, {kNullPen}).Record(39, {1, 0, kBlackRef, 0}).Record(37, {1}).Record(43, {20, 20, 61, 61});
  emf.Record(39, {2, 0, kBackgroundRef, 0}).Record(37, {2}).Record(43, {21, 21, 60, 60});
  return emf.Record(39, {3, 0, kRedRef, 0}).Record(37, {3});
}

constexpr std::int32_t Lo(std::uint32_t ref) { return static_cast<std::int32_t>(ref & 0xFFFF); }
constexpr std::int32_t Hi(std::uint32_t ref) { return static_cast<std::int32_t>(ref >> 16); }

WmfWriter WmfBox() {
  WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
  wmf.Record(0x02FA, {5, 0, 0, 0, 0}).Record(0x012D, {0});  // no pen
  wmf.Record(0x02FC, {0, Lo(kBlackRef), Hi(kBlackRef), 0}).Record(0x012D, {1});
  wmf.Record(0x041B, {61, 61, 20, 20});
  wmf.Record(0x02FC, {0, Lo(kBackgroundRef), Hi(kBackgroundRef), 0}).Record(0x012D, {2});
  wmf.Record(0x041B, {60, 60, 21, 21});
  return wmf.Record(0x02FC, {0, Lo(kRedRef), Hi(kRedRef), 0}).Record(0x012D, {3});
}

// The figure through `points` made the clip.
EmfWriter PathClip(EmfWriter emf, std::initializer_list<QPoint> points) {
  emf.Record(59, {});  // begin path
  bool first = true;
  for (const QPoint& p : points) {
    emf.Record(first ? 27 : 54, {U(p.x()), U(p.y())});  // move, line
    first = false;
  }
  return emf.Record(61, {}).Record(60, {}).Record(67, {5});  // close, end path, clip to it
}

const QRect kBoxInside(21, 21, 38, 38);
// Rows of the box's outline, then its inside, over what lies around it.
Expected Box(QRgb inside, QRgb outside) {
  return [=](int x, int y) -> std::optional<QRgb> {
    if (kBoxInside.contains(x, y)) return inside;
    if (QRect(20, 20, 40, 40).contains(x, y)) return kBlack;
    return outside;
  };
}

INSTANTIATE_TEST_SUITE_P(
    FloodFills, BlitDrawing,
    ::testing::Values(
        DrawCase{"EmfUpToTheBorder", true, [] { return EmfBox().Record(53, {40, 40, kBlackRef, 0}).Finish(); },
                 Box(kRed, kBackground), 0},
        DrawCase{"EmfOverTheSurface", true, [] { return EmfBox().Record(53, {5, 5, kBackgroundRef, 1}).Finish(); },
                 Box(kBackground, kRed), 0},
        DrawCase{"EmfStartingOnTheBorderFillsNothing", true,
                 [] { return EmfBox().Record(53, {20, 40, kBlackRef, 0}).Finish(); }, Box(kBackground, kBackground),
                 0},
        DrawCase{"EmfStartingOffTheSurfaceFillsNothing", true,
                 [] { return EmfBox().Record(53, {40, 40, kGreenRef, 1}).Finish(); }, Box(kBackground, kBackground),
                 0},
        DrawCase{"EmfStaysInsideTheClip", true,
                 [] { return EmfBox().Record(30, {0, 0, 40, 96}).Record(53, {30, 40, kBlackRef, 0}).Finish(); },
                 [](int x, int y) -> std::optional<QRgb> {
                   if (x >= 40 && kBoxInside.contains(x, y)) return kBackground;
                   return Box(kRed, kBackground)(x, y);
                 },
                 0},
        // Path clips reaching far past the picture: Qt's own region of such
        // a path is empty (and leaks), or takes gigabytes.
        DrawCase{"EmfStaysInsideAPathClipReachingFarOut", true,
                 [] {
                   return PathClip(EmfBox(), {{0, 0}, {40, 0}, {40, 2000000000}})
                       .Record(53, {30, 40, kBlackRef, 0})
                       .Finish();
                 },
                 [](int x, int y) -> std::optional<QRgb> {
                   if (x >= 40 && kBoxInside.contains(x, y)) return kBackground;
                   return Box(kRed, kBackground)(x, y);
                 },
                 0},
        DrawCase{"EmfPathClipOfNoAreaFillsNothing", true,
                 [] {
                   return PathClip(EmfBox(), {{0, 0}, {96, 2000000000}}).Record(53, {40, 40, kBlackRef, 0}).Finish();
                 },
                 Box(kBackground, kBackground), 0},
        DrawCase{"EmfBorderOfAnotherColourIsCrossed", true,
                 [] { return EmfBox().Record(53, {40, 40, kGreenRef, 0}).Finish(); },
                 [](int, int) -> std::optional<QRgb> { return kRed; }, 0},
        DrawCase{"WmfFloodFill", false,
                 [] { return WmfBox().Record(0x0419, {Lo(kBlackRef), Hi(kBlackRef), 40, 40}).Finish(); },
                 Box(kRed, kBackground), 0},
        DrawCase{"WmfExtFloodFillSurface", false,
                 [] {
                   return WmfBox().Record(0x0548, {1, Lo(kBackgroundRef), Hi(kBackgroundRef), 5, 5}).Finish();
                 },
                 Box(kBackground, kRed), 0}),
    [](const ::testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

// Old device bitmaps in Windows metafiles, and the same records without one.
INSTANTIATE_TEST_SUITE_P(
    OldBitmaps, BlitDrawing,
    ::testing::Values(
        DrawCase{"StretchedTrueColour", false,
                 [] {
                   WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
                   const auto bitmap = MakeBitmap16(2, 2, 24, {kRedRef, kGreenRef, kBlueRef, 0xFFFFFF});
                   return wmf.Raw(0x0B23, WordsThen({0x0020, 0x00CC, 2, 2, 0, 0, 96, 96, 0, 0}, bitmap)).Finish();
                 },
                 Areas({{QRect(0, 0, 48, 48), kRed},
                        {QRect(48, 0, 48, 48), kGreen},
                        {QRect(0, 48, 48, 48), kBlue},
                        {QRect(48, 48, 48, 48), 0xFFFFFFFF}}),
                 0},
        DrawCase{"OneBitTakesTheTextAndBackgroundColours", false,
                 [] {
                   WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
                   wmf.Record(0x0209, {Lo(kRedRef), Hi(kRedRef)}).Record(0x0201, {Lo(kBlueRef), Hi(kBlueRef)});
                   std::vector<std::uint32_t> bits;
                   for (int i = 0; i < 16 * 8; ++i) bits.push_back(i % 16 >= 8);
                   const auto bitmap = MakeBitmap16(16, 8, 1, bits);
                   return wmf.Raw(0x0922, WordsThen({0x0020, 0x00CC, 0, 0, 8, 16, 10, 10}, bitmap)).Finish();
                 },
                 Areas({{QRect(10, 10, 8, 8), kRed}, {QRect(18, 10, 8, 8), kBlue}}), 0},
        DrawCase{"PartOfTheBitmap", false,
                 [] {
                   WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
                   const auto bitmap = MakeBitmap16(2, 2, 24, {kRedRef, kGreenRef, kBlueRef, 0xFFFFFF});
                   // Source row 1 from its first pixel, one pixel wide, at (30, 40).
                   return wmf.Raw(0x0922, WordsThen({0x0020, 0x00CC, 1, 0, 1, 1, 40, 30}, bitmap)).Finish();
                 },
                 [](int x, int y) -> std::optional<QRgb> { return x == 30 && y == 40 ? kBlue : kBackground; }, 0},
        DrawCase{"RowsAreWholeWordsWhateverTheHeaderSays", false,
                 [] {
                   WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
                   auto bitmap = MakeBitmap16(3, 2, 24, {kRedRef, kRedRef, kGreenRef, kBlueRef, kBlueRef, kGreenRef});
                   bitmap[6] = 12;  // rows of 10 bytes stored, 12 claimed
                   return wmf.Raw(0x0B23, WordsThen({0x0020, 0x00CC, 2, 3, 0, 0, 96, 96, 0, 0}, bitmap)).Finish();
                 },
                 Areas({{QRect(0, 0, 64, 48), kRed},
                        {QRect(64, 0, 32, 48), kGreen},
                        {QRect(0, 48, 64, 48), kBlue},
                        {QRect(64, 48, 32, 48), kGreen}}),
                 0},
        DrawCase{"WithoutABitmapPaintsBlack", false,
                 [] {
                   WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
                   return wmf.Record(0x0922, {0x0042, 0x0000, 0, 0, 0, 20, 30, 5, 5}).Finish();
                 },
                 Areas({{QRect(5, 5, 30, 20), kBlack}}), 0}),
    [](const ::testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

// A Windows metafile's viewport records place its window in the picture's
// pixels, replacing the player's own viewport (the whole picture).
WmfWriter Scalable(int mode) {
  WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
  wmf.Record(0x0103, {mode}).Record(0x020B, {0, 0}).Record(0x020C, {100, 100});
  wmf.Record(0x02FA, {5, 0, 0, 0, 0}).Record(0x012D, {0});
  return wmf.Record(0x02FC, {0, Lo(kRedRef), Hi(kRedRef), 0}).Record(0x012D, {1});
}

INSTANTIATE_TEST_SUITE_P(
    Viewports, BlitDrawing,
    ::testing::Values(
        DrawCase{"WindowFillsThePictureWithoutOne", false,
                 [] { return Scalable(8).Record(0x041B, {50, 50, 0, 0}).Finish(); },
                 Areas({{QRect(0, 0, 48, 48), kRed}}), 0},
        DrawCase{"ExtentScales", false,
                 [] { return Scalable(8).Record(0x020E, {48, 48}).Record(0x041B, {100, 100, 0, 0}).Finish(); },
                 Areas({{QRect(0, 0, 48, 48), kRed}}), 0},
        DrawCase{"OriginMoves", false,
                 [] {
                   return Scalable(8).Record(0x020E, {48, 24}).Record(0x020D, {40, 10}).Record(0x041B, {100, 100, 0, 0})
                       .Finish();
                 },
                 Areas({{QRect(10, 40, 24, 48), kRed}}), 0},
        DrawCase{"IsotropicTakesTheSmallerScale", false,
                 [] { return Scalable(7).Record(0x020E, {96, 48}).Record(0x041B, {100, 100, 0, 0}).Finish(); },
                 Areas({{QRect(0, 0, 48, 48), kRed}}), 0},
        DrawCase{"OffsetAndScaled", false,
                 [] {
                   // A 48 x 48 viewport halved to 24 x 24, its origin moved twice to (20, 30).
                   return Scalable(8)
                       .Record(0x020E, {48, 48})
                       .Record(0x0412, {2, 1, 2, 1})
                       .Record(0x0211, {10, 10})
                       .Record(0x0211, {20, 10})
                       .Record(0x041B, {100, 100, 0, 0})
                       .Finish();
                 },
                 Areas({{QRect(20, 30, 24, 24), kRed}}), 0},
        DrawCase{"ExtentIgnoredOutsideTheScalableModes", false,
                 [] {
                   return Scalable(8).Record(0x0103, {1}).Record(0x020E, {48, 48}).Record(0x041B, {50, 50, 0, 0})
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 48, 48), kRed}}), 0}),
    [](const ::testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

// The extents multiplied by 32767 `times` over, both ways.
WmfWriter ScaledExtents(WmfWriter wmf, std::uint16_t function, int times) {
  for (int i = 0; i < times; ++i) wmf.Record(function, {1, 32767, 1, 32767});
  return wmf;
}

// STRETCHBLT of an old bitmap of the quadrants (which Qt scales on its
// fastest path) onto a destination rectangle.
WmfWriter& QuadrantsOnto(WmfWriter& wmf, QRect dst) {
  const auto bitmap = MakeBitmap16(2, 2, 24, {kRedRef, kGreenRef, kBlueRef, 0xFFFFFF});
  return wmf.Raw(0x0B23, WordsThen({0x0020, 0x00CC, 2, 2, 0, 0, dst.height(), dst.width(), dst.y(), dst.x()}, bitmap));
}

INSTANTIATE_TEST_SUITE_P(
    Mappings, BlitDrawing,
    ::testing::Values(
        DrawCase{"MirroredBothWays", false,
                 [] {
                   WmfWriter wmf = Scalable(8);
                   return QuadrantsOnto(wmf, QRect(100, 100, -100, -100)).Finish();
                 },
                 Areas({{QRect(0, 0, 48, 48), 0xFFFFFFFF},
                        {QRect(48, 0, 48, 48), kBlue},
                        {QRect(0, 48, 48, 48), kGreen},
                        {QRect(48, 48, 48, 48), kRed}}),
                 0},
        DrawCase{"MirroredOntoLessThanARowDrawsNothing", false,
                 [] {
                   // Rows 10.3 up to 9.55: no pixel's centre is covered.
                   WmfWriter wmf = Scalable(8);
                   wmf.Record(0x020E, {5, 96});
                   return QuadrantsOnto(wmf, QRect(0, 206, 100, -15)).Finish();
                 },
                 Areas({}), 0},
        DrawCase{"ExtentsScaledPastTheLargestNumberDrawNothing", false,
                 [] {
                   WmfWriter wmf = ScaledExtents(ScaledExtents(Scalable(8), 0x0410, 80), 0x0412, 80);
                   return QuadrantsOnto(wmf, QRect(0, 0, 100, 100)).Finish();
                 },
                 Areas({}), 0}),
    [](const ::testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

// Damaged records: counts, offsets and sizes that lie. Each draws nothing
// and playing goes on to the red square after it.
struct DamagedCase {
  const char* name;
  bool enhanced;
  std::function<Bytes()> make;
};

void PrintTo(const DamagedCase& c, std::ostream* out) { *out << c.name; }

class DamagedRecord : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedRecord, DrawsNothingAndPlayingGoesOn) {
  std::size_t work = 0;
  const QImage image = Render(GetParam().make(), GetParam().enhanced, &work);
  EXPECT_EQ(Mismatches(image, Areas({{QRect(40, 40, 20, 20), kRed}}), 0), 0);
  EXPECT_LT(work, 100u);
}

// The record, then a red square from (40, 40) to (59, 59).
Bytes EmfThenSquare(std::uint32_t type, const std::vector<std::uint8_t>& payload) {
  EmfWriter emf;
  emf.Raw(type, payload);
  emf.Record(39, {1, 0, kRedRef, 0}).Record(37, {1}).Record(37, {kNullPen});
  return emf.Record(43, {40, 40, 60, 60}).Finish();
}

Bytes WmfThenSquare(std::uint16_t function, const std::vector<std::uint8_t>& params) {
  WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
  wmf.Raw(function, params);
  wmf.Record(0x02FA, {5, 0, 0, 0, 0}).Record(0x012D, {0});
  wmf.Record(0x02FC, {0, Lo(kRedRef), Hi(kRedRef), 0}).Record(0x012D, {1});
  return wmf.Record(0x041B, {60, 60, 40, 40}).Finish();
}

// A blit payload with one 32-bit field, at its offset in the record, changed.
std::vector<std::uint8_t> Patched(std::vector<std::uint8_t> payload, std::size_t recordOffset, std::uint32_t value) {
  Set32(payload, recordOffset - 8, value);
  return payload;
}

std::vector<std::uint8_t> RedBlit(std::uint32_t operation) {
  return StretchBltPayload(QRect(0, 0, 96, 96), operation, QRect(0, 0, 2, 1), OpaqueAndHalfRed());
}

INSTANTIATE_TEST_SUITE_P(
    Metafile, DamagedRecord,
    ::testing::Values(
        DamagedCase{"GradientCountsBeyondTheRecord", true,
                    [] {
                      auto p = GradientFillPayload(2, {{0, 0, 0xFF0000}, {96, 0, 0}, {0, 96, 0}}, {0, 1, 2});
                      Set32(p, 16, 0xFFFFFFFF);  // vertices
                      Set32(p, 20, 0xFFFFFFFF);  // triangles
                      return EmfThenSquare(118, p);
                    }},
        DamagedCase{"GradientTrianglesBeyondTheRecord", true,
                    [] {
                      auto p = GradientFillPayload(2, {{0, 0, 0xFF0000}, {96, 0, 0}, {0, 96, 0}}, {});
                      Set32(p, 20, 0xFFFFFFFF);
                      return EmfThenSquare(118, p);
                    }},
        DamagedCase{"GradientOfNoKnownMode", true,
                    [] { return EmfThenSquare(118, GradientFillPayload(7, {{0, 0, 0xFF0000}, {96, 96, 0}}, {0, 1})); }},
        DamagedCase{"BlendedBitmapOutsideTheRecord", true,
                    [] { return EmfThenSquare(114, Patched(RedBlit(Blend(255, true)), 84, 0xFFFFFFF0)); }},
        DamagedCase{"BlendedBitmapOfAHugeWidth", true,
                    [] {
                      auto p = RedBlit(Blend(255, true));
                      Set32(p, 108 - 8 + 4, 0x7FFFFFFF);  // the DIB header's width
                      return EmfThenSquare(114, p);
                    }},
        DamagedCase{"BlendOfNegativeSize", true,
                    [] { return EmfThenSquare(114, Patched(RedBlit(Blend(255, true)), 32, U(-96))); }},
        DamagedCase{"BlendSourceAtTheEndOfTheIntegers", true,
                    [] {
                      auto p = Patched(RedBlit(Blend(255, true)), 44, 0x7FFFFF00);  // source x
                      return EmfThenSquare(114, Patched(p, 100, 0x7FFFFF00));         // and width
                    }},
        DamagedCase{"MaskedSourceAtTheEndOfTheIntegers", true,
                    [] {
                      auto p = MaskBltPayload(QRect(0, 0, 8, 8), 0xAA660046, QPoint(0x7FFFFFF0, 0x7FFFFFF0),
                                              RedSquare(), QPoint(-0x7FFFFFF0, 0), LeftHalfMask(8));
                      Set32(p, 32 - 8, 0x7FFFFFF0);  // destination width
                      return EmfThenSquare(78, p);
                    }},
        DamagedCase{"KeyedBitmapBitsOutsideTheRecord", true,
                    [] { return EmfThenSquare(116, Patched(RedBlit(kGreenRef), 96, 0x10000)); }},
        DamagedCase{"MaskOutsideTheRecord", true,
                    [] {
                      auto p = MaskBltPayload(QRect(0, 0, 8, 8), 0xAACC0020, QPoint(0, 0), RedSquare(), QPoint(0, 0),
                                              LeftHalfMask(8));
                      Set32(p, 112 - 8, 0x7FFFFFF0);  // the mask's header, past the record's end
                      return EmfThenSquare(78, p);
                    }},
        DamagedCase{"ParallelogramOfOnePoint", true,
                    [] {
                      const QPoint corners[3] = {{10, 10}, {10, 10}, {10, 10}};
                      return EmfThenSquare(79, PlgBltPayload(corners, QRect(0, 0, 8, 8), RedSquare()));
                    }},
        DamagedCase{"FloodFillFarOutside", true,
                    [] {
                      std::vector<std::uint8_t> p;
                      for (const std::uint32_t v : {0x7FFFFFFFu, 0x80000000u, kBlackRef, 0u}) Put32(p, v);
                      return EmfThenSquare(53, p);
                    }},
        DamagedCase{"OldBitmapLargerThanItsBits", false,
                    [] {
                      auto bitmap = MakeBitmap16(2, 2, 24, {kRedRef, kRedRef, kRedRef, kRedRef});
                      bitmap[2] = bitmap[3] = bitmap[4] = bitmap[5] = 0x7F;  // 32639 x 32639
                      return WmfThenSquare(0x0922, WordsThen({0x0020, 0x00CC, 0, 0, 2, 2, 0, 0}, bitmap));
                    }},
        DamagedCase{"FloodFillWithoutParameters", false, [] { return WmfThenSquare(0x0548, {}); }}),
    [](const ::testing::TestParamInfo<DamagedCase>& param) { return std::string(param.param.name); });

// The window plays a metafile onto a transparent picture: a flood fill sees
// the pixels nothing has been drawn on yet as white, as on paper.
TEST(MetafileFloodFill, UndrawnPixelsAreWhite) {
  const Bytes bytes = EmfBox().Record(53, {5, 5, 0xFFFFFF, 1}).Finish();
  const MetafileImage metafile = MetafileImage::FromEmf(bytes.data(), bytes.size());
  QImage image(metafile.Width(), metafile.Height(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    metafile.Play(painter);
  }
  EXPECT_EQ(image.pixel(5, 5), kRed);
  EXPECT_EQ(image.pixel(90, 90), kRed);
  EXPECT_EQ(image.pixel(40, 40), kBackground) << "the box's inside is not white and not reached";
}

// Work on every pixel counts against the draw budget: a shaded triangle or a
// flood fill across a large picture costs as many drawing calls as the
// pixels it visits are worth, not one.
TEST(MetafilePixelWork, LargeFillsCountTheirPixels) {
  // 1024 x 1024 pixels.
  const auto big = [] { return EmfWriter(27093, 27093); };
  const std::vector<std::pair<const char*, Bytes>> files = {
      {"triangle", big().Raw(118, GradientFillPayload(2, {{0, 0, 0xFF0000}, {1024, 0, 0x00FF00}, {0, 1024, 0x0000FF}},
                                                      {0, 1, 2}))
                       .Finish()},
      {"flood fill", [&] {
         EmfWriter emf = big();
         return emf.Record(39, {1, 0, kRedRef, 0}).Record(37, {1}).Record(53, {5, 5, kBackgroundRef, 1}).Finish();
       }()}};
  for (const auto& [name, bytes] : files) {
    std::size_t work = 0;
    const QImage image = Render(bytes, true, &work);
    EXPECT_GT(work, 400u) << name;
    EXPECT_NE(image.pixel(10, 10), kBackground) << name;
  }
}


// Bitmaps whose few bytes promise millions of pixels: decoding one costs its
// pixels before it is decoded, so that a file of many of them stops once the
// budget is spent instead of decoding every one.
struct BitmapBombCase {
  const char* name;
  // A file of `count` such bitmaps drawn onto one pixel, then a red square
  // from (40, 40) to (59, 59).
  std::function<Bytes(int count)> make;
  bool enhanced;
};

void PrintTo(const BitmapBombCase& c, std::ostream* out) { *out << c.name; }

constexpr int kBombSide = 4096;

Bytes EmfBombs(int count, const std::function<void(EmfWriter&)>& bomb) {
  EmfWriter emf;
  for (int i = 0; i < count; ++i) bomb(emf);
  emf.Record(39, {1, 0, kRedRef, 0}).Record(37, {1}).Record(37, {kNullPen});
  return emf.Record(43, {40, 40, 60, 60}).Finish();
}

class BitmapBomb : public ::testing::TestWithParam<BitmapBombCase> {};

TEST_P(BitmapBomb, OneCostsItsPixels) {
  std::size_t work = 0;
  const QImage image = Render(GetParam().make(1), GetParam().enhanced, &work);
  EXPECT_GE(work, std::size_t{kBombSide} * kBombSide / 256);
  EXPECT_EQ(image.pixel(50, 50), kRed);
}

// Bitmaps are decoded until the next would cost more than the budget has
// left; the rest are passed over, and playing goes on.
TEST_P(BitmapBomb, ManyAreDecodedOnlyWhileTheBudgetLasts) {
  std::size_t work = 0;
  const QImage image = Render(GetParam().make(40), GetParam().enhanced, &work);
  EXPECT_GT(work, MetafileImage::kWorkBudget / 2);
  EXPECT_LE(work, MetafileImage::kWorkBudget);
  EXPECT_EQ(image.pixel(50, 50), kRed);
}

INSTANTIATE_TEST_SUITE_P(
    Metafile, BitmapBomb,
    ::testing::Values(
        BitmapBombCase{"EmfStretchedRle",
                       [](int count) {
                         return EmfBombs(count, [](EmfWriter& emf) {
                           emf.StretchDib(MakeEmptyRle8(kBombSide, kBombSide, kBlueRef),
                                          QRect(0, 0, kBombSide, kBombSide), 0, 0, 1, 1);
                         });
                       },
                       true},
        BitmapBombCase{"EmfTransparentRle",
                       [](int count) {
                         return EmfBombs(count, [](EmfWriter& emf) {
                           emf.Raw(116, StretchBltPayload(QRect(0, 0, 1, 1), kGreenRef,
                                                          QRect(0, 0, kBombSide, kBombSide),
                                                          MakeEmptyRle8(kBombSide, kBombSide, kBlueRef)));
                         });
                       },
                       true},
        BitmapBombCase{"EmfPatternBrushRle",
                       [](int count) {
                         return EmfBombs(count, [](EmfWriter& emf) {
                           std::vector<std::uint8_t> p;
                           for (const std::uint32_t v : {2u, 0u, 0u, 0u, 0u, 0u}) Put32(p, v);  // slot, colours
                           AppendDib(p, 8, MakeEmptyRle8(kBombSide, kBombSide, kBlueRef));
                           emf.Raw(94, p);
                         });
                       },
                       true},
        BitmapBombCase{"WmfStretchedRle",
                       [](int count) {
                         WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
                         for (int i = 0; i < count; ++i) {
                           wmf.StretchDib(MakeEmptyRle8(kBombSide, kBombSide, kBlueRef), kBombSide, kBombSide, 0, 0,
                                          1, 1);
                         }
                         wmf.Record(0x02FA, {5, 0, 0, 0, 0}).Record(0x012D, {0});
                         wmf.Record(0x02FC, {0, Lo(kRedRef), Hi(kRedRef), 0}).Record(0x012D, {1});
                         return wmf.Record(0x041B, {60, 60, 40, 40}).Finish();
                       },
                       false}),
    [](const ::testing::TestParamInfo<BitmapBombCase>& param) { return std::string(param.param.name); });


// A shaded triangle is worked out on the pixels of the device it lands on:
// the triangle of a huge picture shrunk into a small one costs and shows as
// the same triangle drawn at the small one's size.
TEST(MetafilePixelWork, ShadedTriangleWorksOnDevicePixels) {
  constexpr int kSide = 144;
  constexpr int kShrink = 64;
  const auto triangle = [](int scale) {
    const auto frame = static_cast<std::int32_t>(kSide * scale * 2540 / 96);
    return EmfWriter(frame, frame)
        .Raw(118, GradientFillPayload(2,
                                      {{9 * scale, 5 * scale, 0xFF0000},
                                       {140 * scale, 40 * scale, 0x00FF00},
                                       {30 * scale, 139 * scale, 0x0000FF}},
                                      {0, 1, 2}))
        .Finish();
  };
  std::size_t smallWork = 0;
  const QImage small = Render(triangle(1), true, &smallWork);
  ASSERT_EQ(small.size(), QSize(kSide, kSide));

  const Bytes bytes = triangle(kShrink);
  const MetafileImage huge = MetafileImage::FromEmf(bytes.data(), bytes.size());
  ASSERT_EQ(huge.Width(), kSide * kShrink);
  QImage shrunk(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  shrunk.fill(kBackground);
  QPainter painter(&shrunk);
  painter.scale(1.0 / kShrink, 1.0 / kShrink);
  const std::size_t shrunkWork = huge.Play(painter);
  painter.end();

  EXPECT_EQ(shrunkWork, smallWork);
  EXPECT_EQ(Mismatches(shrunk, [&](int x, int y) { return std::optional<QRgb>(small.pixel(x, y)); }, 0), 0);
}

}  // namespace
