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
#include "tests/MetafileBlitChecks.h"
#include "tests/MetafileWriter.h"

namespace {

using namespace metafile_writer;
using namespace metafile_blit_checks;

// A blue square over the whole 96 x 96 picture, with no pen.
EmfWriter BlueGround() {
  // A rectangle without a pen leaves column 95 and row 95 unpainted. That does not show in the
  // cases built on this ground: Areas() does not judge the outermost pixels of a 96 x 96 area.
  EmfWriter emf;
  emf.Record(39, {1, 0, kBlueRef, 0}).Record(37, {1}).Record(37, {kNullPen});
  emf.Record(43, {0, 0, 96, 96});
  return emf;
}

// Pixels run row by row from the top: red and green, then blue and white. Four different colours
// make a mirrored, swapped or shifted quarter show up as mismatches.
Dib Quadrants() { return MakeDib24(2, 2, {kRedRef, kGreenRef, kBlueRef, 0xFFFFFF}); }

// One metafile and the picture it should give. The tables below share this type, so a case needs
// only its records and its expectation.
struct DrawCase {
  const char* name;
  // Chooses whether Render() reads the bytes as an enhanced or a Windows metafile, so it must
  // agree with the writer that make uses.
  bool enhanced;
  // Called in the test body and not when the table is set up, so each test builds its own bytes.
  std::function<Bytes()> make;
  // Asked for each pixel of the picture; a pixel for which it returns no value is not judged.
  Expected expected;
  // The largest difference allowed in each of red, green and blue. It is 0 where pixels are copied
  // or filled whole, and a few levels where opacity or shading is rounded.
  int tolerance;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name when a test fails,
// instead of the raw bytes of the struct.
void PrintTo(const DrawCase& c, std::ostream* out) { *out << c.name; }

// Needs no state of its own. Each table below instantiates it under its own prefix, so a case name
// has to be unique only within its table, but may hold only letters, digits and underscores.
class BlitDrawing : public ::testing::TestWithParam<DrawCase> {};

// Render() starts from a picture filled with kBackground, so a case also fails when something is
// painted where nothing should be.
TEST_P(BlitDrawing, MatchesTheSystemsRules) {
  const DrawCase& c = GetParam();
  const QImage image = Render(c.make(), c.enhanced);
  // A null picture has no pixels, so Mismatches() would count 0 and the case would pass without
  // having compared anything.
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(Mismatches(image, c.expected, c.tolerance), 0) << c.name;
}

// Over blue, red at opacity a / 255 gives red a and blue 255 - a.
QRgb RedOverBlue(int alpha) { return qRgb(alpha, 0, 255 - alpha); }

// Record 114 carries a Blend() value in the operation field; record 116 carries there the colour
// to leave out. The tolerance of 2 leaves room for rounding when eight-bit colours and opacities
// are multiplied.
INSTANTIATE_TEST_SUITE_P(
    Blending, BlitDrawing,
    ::testing::Values(
        DrawCase{"ConstantOpacity", true,
                 [] {
                   // At constant opacity 128 the red source gives red 128 and the ground keeps
                   // blue 255 - 128 = 127.
                   return BlueGround()
                       .Raw(114, StretchBltPayload(QRect(0, 0, 96, 96), Blend(128, false), QRect(0, 0, 2, 2),
                                                   MakeDib24(2, 2, {kRedRef, kRedRef, kRedRef, kRedRef})))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 96, 96), RedOverBlue(128)}}), 2},
        DrawCase{"PerPixelPremultipliedAlpha", true,
                 [] {
                   // The right pixel, 0x80800000, already holds red multiplied by its alpha: 128
                   // is added as it stands to blue 127. Multiplying by alpha a second time would
                   // give red of about 64 and fail.
                   return BlueGround()
                       .Raw(114, StretchBltPayload(QRect(0, 0, 96, 96), Blend(255, true), QRect(0, 0, 2, 1),
                                                   OpaqueAndHalfRed()))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 48, 96), kRed}, {QRect(48, 0, 48, 96), RedOverBlue(128)}}), 2},
        DrawCase{"PerPixelAlphaTimesConstantOpacity", true,
                 [] {
                   // The two opacities multiply: 255 * 128 / 255 = 128 for the left pixel and 128
                   // * 128 / 255, about 64, for the right one.
                   return BlueGround()
                       .Raw(114, StretchBltPayload(QRect(0, 0, 96, 96), Blend(128, true), QRect(0, 0, 2, 1),
                                                   OpaqueAndHalfRed()))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 48, 96), RedOverBlue(128)}, {QRect(48, 0, 48, 96), RedOverBlue(64)}}), 2},
        DrawCase{"AlphaIgnoredUnlessAsked", true,
                 [] {
                   // The second pixel has alpha 0 but full red. Without the per-pixel flag its
                   // alpha must not count, so both halves come out solid red; otherwise the blue
                   // ground would show through on the right.
                   return BlueGround()
                       .Raw(114, StretchBltPayload(QRect(0, 0, 96, 96), Blend(255, false), QRect(0, 0, 2, 1),
                                                   MakeDib32(2, 1, {0xFFFF0000, 0x00FF0000})))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 96, 96), kRed}}), 2},
        DrawCase{"SourceBeyondTheBitmapDrawsNothing", true,
                 [] {
                   // Source columns 1 and 2 are asked of a bitmap that has only 0 and 1. The whole
                   // record is dropped, not just the missing half, so the ground stays blue
                   // everywhere.
                   return BlueGround()
                       .Raw(114, StretchBltPayload(QRect(0, 0, 96, 96), Blend(255, true), QRect(1, 0, 2, 1),
                                                   OpaqueAndHalfRed()))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 96, 96), kBlue}}), 2},
        DrawCase{"TransparentColourKeyedOut", true,
                 [] {
                   // The green quarter at the top right is not in the list of areas, so Areas()
                   // expects kBackground there.
                   return EmfWriter()
                       .Raw(116, StretchBltPayload(QRect(0, 0, 96, 96), kGreenRef, QRect(0, 0, 2, 2), Quadrants()))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 48, 48), kRed}, {QRect(0, 48, 48, 48), kBlue}, {QRect(48, 48, 48, 48), 0xFFFFFFFF}}),
                 2},
        DrawCase{"TransparentBltStretchesPartOfTheSource", true,
                 [] {
                   // Only source row 1, blue and white, is stretched over the upper half. White is
                   // the colour left out, so blue remains on the left and the rest of the picture
                   // is untouched.
                   return EmfWriter()
                       .Raw(116, StretchBltPayload(QRect(0, 0, 96, 48), 0xFFFFFF, QRect(0, 1, 2, 1), Quadrants()))
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 48, 48), kBlue}}), 2}),
    [](const ::testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

// Across 96 pixels from colour a at the first to nearly b at the last, as
// the system shades: pixel i takes a + (b - a) * i / 96.
QRgb Shade(QRgb a, QRgb b, int i) {
  // Integer division drops the fraction. From red to blue at i = 48, red is 255 - 12240 / 96 = 255
  // - 127 = 128 and blue is 127; the cases' tolerance covers a different rounding.
  const auto mix = [&](int from, int to) { return from + (to - from) * i / 96; };
  return qRgb(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b)));
}

// The payload's first argument chooses the shading: 0 across, 1 down, 2 triangles. Rectangles take
// two indices each and triangles three. Vertex colours are written red first, so 0xFF0000 is red
// here, while in the COLORREF constants it is blue.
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
                   // The same vertices as in the case above would shade across in mode 0; here
                   // only the row decides the colour, and every column must look alike.
                   return EmfWriter()
                       .Raw(118, GradientFillPayload(1, {{0, 0, 0x00FF00}, {96, 96, 0xFF0000}}, {0, 1}))
                       .Finish();
                 },
                 [](int, int y) -> std::optional<QRgb> { return Shade(kGreen, kRed, y); }, 3},
        DrawCase{"TwoRectangles", true,
                 [] {
                   // Indices 0 and 1 span columns 0 to 47 from red to black; 2 and 3 span columns
                   // 48 to 95 from black to blue. Both must be drawn from one record.
                   return EmfWriter()
                       .Raw(118, GradientFillPayload(
                                     0, {{0, 0, 0xFF0000}, {48, 96, 0x000000}, {48, 0, 0x000000}, {96, 96, 0x0000FF}},
                                     {0, 1, 2, 3}))
                       .Finish();
                 },
                 [](int x, int) -> std::optional<QRgb> {
                   // Each rectangle is 48 pixels wide while Shade() counts in 96 steps, so a
                   // column moves two steps. Column 24 gives i = 48 and red 128; column 60 gives i
                   // = 24 and blue 63. One column changes the colour by about 5 levels, hence the
                   // wider tolerance.
                   return x < 48 ? Shade(kRed, kBlack, 2 * x) : Shade(kBlack, kBlue, 2 * (x - 48));
                 },
                 6},
        DrawCase{"IndexPastTheVerticesSkipsOnlyItsRectangle", true,
                 [] {
                   // Index 7 points past the three vertices. Its pair comes first, so the red
                   // rectangle of the pair 0, 1 appears only if the reader goes on after skipping
                   // the bad one.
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
                   // Shares are taken at the pixel's centre and the corner at (0, 0) gets the
                   // remainder. Pixel (23, 47) has u = 0.245, v = 0.495 and 0.260 left, which
                   // makes red 66, green 62 and blue 126.
                   const double u = (x + 0.5) / 96;  // the share of the corner at (96, 0)
                   const double v = (y + 0.5) / 96;  // and of the one at (0, 96)
                   // Near the slanted edge rounding decides whether a pixel is covered, so those
                   // with x + y from 93 to 97 are not judged.
                   if (std::abs(u + v - 1) < 0.03) return std::nullopt;
                   if (u + v > 1) return kBackground;
                   return qRgb(static_cast<int>(255 * (1 - u - v)), static_cast<int>(255 * u),
                               static_cast<int>(255 * v));
                 },
                 3}),
    [](const ::testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

// The top byte of the operation says what happens where the mask is clear: 0xAA keeps the
// destination and 0x00 paints black. The rest, 0xCC0020, copies the source where the mask is set.
INSTANTIATE_TEST_SUITE_P(
    Masks, BlitDrawing,
    ::testing::Values(
        DrawCase{"MaskedCopyKeepsTheDestinationWhereClear", true,
                 [] {
                   // The mask is set in columns 0 to 3, so the copy reaches picture columns 20 to
                   // 23 and the background stays in 24 to 27.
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
                   // The corners are where the source's top left, top right and bottom left go;
                   // the fourth follows as (0, 0) + (96, 96) - (96, 0) = (0, 96). The source's
                   // left side lands on the right, so its columns swap and its rows do not.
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
                   // The fourth corner is (48, 0) + (48, 96) - (0, 0) = (96, 96). One red source
                   // pixel fills the whole figure, so only the position of its slanted edges is
                   // tested.
                   const QPoint corners[3] = {{0, 0}, {48, 0}, {48, 96}};
                   return EmfWriter().Raw(79, PlgBltPayload(corners, QRect(0, 0, 1, 1), RedSquare())).Finish();
                 },
                 [](int x, int y) -> std::optional<QRgb> {
                   const double shift = (y + 0.5) / 2;  // the left edge moves half a pixel each row
                   // Pixels whose centres lie within 1.5 of either slanted edge are not judged. In
                   // row 39 the shift is 19.75, so columns 18 to 20 and 66 to 68 are passed over,
                   // and 21 to 65 must be red.
                   if (std::abs(x + 0.5 - shift) < 1.5 || std::abs(x + 0.5 - shift - 48) < 1.5) return std::nullopt;
                   return x + 0.5 > shift && x + 0.5 < shift + 48 ? kRed : kBackground;
                 },
                 0},
        DrawCase{"ParallelogramThroughAMask", true,
                 [] {
                   // The 8 x 8 source grows eight times, and the mask must grow with it: its four
                   // set columns cover picture columns 0 to 31.
                   const QPoint corners[3] = {{0, 0}, {64, 0}, {0, 64}};
                   // Has a name because the payload builder takes the mask by address, so it must
                   // live until the payload is built.
                   const Dib mask = LeftHalfMask(8);
                   return EmfWriter().Raw(79, PlgBltPayload(corners, QRect(0, 0, 8, 8), RedSquare(), &mask)).Finish();
                 },
                 Areas({{QRect(0, 0, 32, 64), kRed}}), 0}),
    [](const ::testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

// A black square outline from (20, 20) to (59, 59), filled in as squares
// without a pen so that only the fills' edges matter (a rectangle without a
// pen stops a pixel short of its right and bottom edges), then a red brush.
EmfWriter EmfBox() {
  // The null pen has to be selected before the first rectangle. The black one then covers 20 to 59
  // and the second 21 to 58, which leaves a ring one pixel wide. The red brush stays selected, so
  // a flood fill record added by a case paints with it.
  EmfWriter emf;
  emf.Record(37, {kNullPen}).Record(39, {1, 0, kBlackRef, 0}).Record(37, {1}).Record(43, {20, 20, 61, 61});
  emf.Record(39, {2, 0, kBackgroundRef, 0}).Record(37, {2}).Record(43, {21, 21, 60, 60});
  return emf.Record(39, {3, 0, kRedRef, 0}).Record(37, {3});
}

// Windows metafiles do not store an object's slot: a new object takes the lowest free one, so the
// pen is 0 and the brushes are 1, 2 and 3 in order of creation. Adding an object in between shifts
// the numbers to select. Rectangles list bottom, right, top, left, and a colour is split into two
// 16-bit words.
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
  // Takes the writer by value, adds to the copy and returns it, so that a case can pass EmfBox()
  // directly and go on adding records.
  emf.Record(59, {});  // begin path
  // The first point must be a move, or the figure would start with a line from wherever the
  // current position happens to be.
  bool first = true;
  for (const QPoint& p : points) {
    emf.Record(first ? 27 : 54, {U(p.x()), U(p.y())});  // move, line
    first = false;
  }
  // Closing adds the edge back to the first point. The path must be ended before it can become the
  // clip.
  return emf.Record(61, {}).Record(60, {}).Record(67, {5});  // close, end path, clip to it
}

// Columns and rows 21 to 58, the part that the second rectangle of EmfBox() and WmfBox() covers.
const QRect kBoxInside(21, 21, 38, 38);
// Rows of the box's outline, then its inside, over what lies around it.
Expected Box(QRgb inside, QRgb outside) {
  // Judges every pixel, edges included, so a fill that leaks through the ring or stops one pixel
  // early fails. The colours are captured by value because the function outlives this call.
  return [=](int x, int y) -> std::optional<QRgb> {
    // The inside must be tested first: the 40 x 40 square below contains it as well and would
    // claim it as black.
    if (kBoxInside.contains(x, y)) return inside;
    if (QRect(20, 20, 40, 40).contains(x, y)) return kBlack;
    return outside;
  };
}

// The last number of record 53 chooses the rule: with 0 the fill runs until it meets the given
// colour, with 1 it covers connected pixels that have that colour. So a start on the border or on
// a pixel of another colour fills nothing, while a border colour found nowhere, such as green,
// lets the fill cross the ring and cover the picture.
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
                   // The clip ends before column 40, so of the box's inside only columns 21 to 39
                   // turn red.
                   if (x >= 40 && kBoxInside.contains(x, y)) return kBackground;
                   return Box(kRed, kBackground)(x, y);
                 },
                 0},
        // Path clips reaching far past the picture: Qt's own region of such
        // a path is empty (and leaks), or takes gigabytes.
        DrawCase{"EmfStaysInsideAPathClipReachingFarOut", true,
                 [] {
                   // The left edge runs from (0, 0) to (40, 2000000000) and has moved less than
                   // 0.00001 pixels by row 95. Within the picture the triangle is therefore the
                   // strip up to column 40, and the result must equal that of the rectangular clip
                   // above.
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
                   // Two points make a line there and back, which encloses nothing. The start at
                   // (40, 40) would fill the box's inside if such a clip were taken for no clip at
                   // all.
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
                   // The rule comes first here, then the colour's two words and the start. The
                   // inside has the same colour as the start but is cut off by the black ring, so
                   // it stays.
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
                   // The operation is stored low word first. Then come the source's height, width,
                   // y and x, and the destination's in the same order.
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
                   // Clear bits take the text colour, red, and set bits the background colour,
                   // blue.
                   wmf.Record(0x0209, {Lo(kRedRef), Hi(kRedRef)}).Record(0x0201, {Lo(kBlueRef), Hi(kBlueRef)});
                   std::vector<std::uint32_t> bits;
                   // Each row of 16 pixels has its first eight bits clear and its last eight set,
                   // so the halves show which colour went to which bit value.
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
                   // Three pixels of three bytes make 9, rounded up to 10, so the second row
                   // starts at byte 10. Starting it at the claimed 12 would shift its colours and
                   // read past the stored rows.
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
                   // Without a bitmap an extra unused word stands between the source position and
                   // the destination, which is 20 high and 30 wide at (5, 5).
                   return wmf.Record(0x0922, {0x0042, 0x0000, 0, 0, 0, 20, 30, 5, 5}).Finish();
                 },
                 Areas({{QRect(5, 5, 30, 20), kBlack}}), 0}),
    [](const ::testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

// A Windows metafile's viewport records place its window in the picture's
// pixels, replacing the player's own viewport (the whole picture).
WmfWriter Scalable(int mode) {
  // The window is 100 x 100 units, so without a viewport record 50 units make 48 pixels. The mode
  // is set first because extents count only in the scalable modes.
  WmfWriter wmf(WmfWriter::Box{0, 0, 96, 96, 96});
  wmf.Record(0x0103, {mode}).Record(0x020B, {0, 0}).Record(0x020C, {100, 100});
  wmf.Record(0x02FA, {5, 0, 0, 0, 0}).Record(0x012D, {0});
  return wmf.Record(0x02FC, {0, Lo(kRedRef), Hi(kRedRef), 0}).Record(0x012D, {1});
}

// Extents and origins list y before x. In the isotropic case the viewport is 48 wide and 96 high:
// the scales are 0.48 and 0.96, and the smaller one applies both ways, giving 48 x 48.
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
                   // The viewport is 24 wide and 48 high at (10, 40). Unequal sizes and offsets
                   // reveal swapped axes.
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
                   // The mode changes before the extent arrives. Were the extent still taken, 50
                   // units would cover only 24 pixels.
                   return Scalable(8).Record(0x0103, {1}).Record(0x020E, {48, 48}).Record(0x041B, {50, 50, 0, 0})
                       .Finish();
                 },
                 Areas({{QRect(0, 0, 48, 48), kRed}}), 0}),
    [](const ::testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

// The extents multiplied by 32767 `times` over, both ways.
WmfWriter ScaledExtents(WmfWriter wmf, std::uint16_t function, int times) {
  // A factor this large is the most a signed 16-bit parameter can hold, so going beyond the range
  // of a double takes many records.
  for (int i = 0; i < times; ++i) wmf.Record(function, {1, 32767, 1, 32767});
  return wmf;
}

// STRETCHBLT of an old bitmap of the quadrants (which Qt scales on its
// fastest path) onto a destination rectangle.
WmfWriter& QuadrantsOnto(WmfWriter& wmf, QRect dst) {
  // Returns a reference to the caller's writer, which is why the cases keep theirs in a variable.
  // A negative width or height in dst is passed on as it is and mirrors the bitmap.
  const auto bitmap = MakeBitmap16(2, 2, 24, {kRedRef, kGreenRef, kBlueRef, 0xFFFFFF});
  return wmf.Raw(0x0B23, WordsThen({0x0020, 0x00CC, 2, 2, 0, 0, dst.height(), dst.width(), dst.y(), dst.x()}, bitmap));
}

INSTANTIATE_TEST_SUITE_P(
    Mappings, BlitDrawing,
    ::testing::Values(
        DrawCase{"MirroredBothWays", false,
                 [] {
                   WmfWriter wmf = Scalable(8);
                   // Starts at (100, 100) and runs back to (0, 0), so both axes turn round and the
                   // source's last pixel, white, lands at the top left.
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
                   // 100 units now make 5 pixels of height: 206 becomes 10.3 and 206 - 15 = 191
                   // becomes 9.55. The nearest pixel centres, 9.5 and 10.5, both lie outside.
                   wmf.Record(0x020E, {5, 96});
                   return QuadrantsOnto(wmf, QRect(0, 206, 100, -15)).Finish();
                 },
                 Areas({}), 0},
        DrawCase{"ExtentsScaledPastTheLargestNumberDrawNothing", false,
                 [] {
                   // 32767 to the power of 80 is about 10^361, beyond the largest double of about
                   // 1.8 * 10^308. Window and viewport grow alike, so on paper the scale is still
                   // 0.96, but it can no longer be worked out from the two extents.
                   WmfWriter wmf = ScaledExtents(ScaledExtents(Scalable(8), 0x0410, 80), 0x0412, 80);
                   return QuadrantsOnto(wmf, QRect(0, 0, 100, 100)).Finish();
                 },
                 Areas({}), 0}),
    [](const ::testing::TestParamInfo<DrawCase>& param) { return std::string(param.param.name); });

// The window plays a metafile onto a transparent picture: a flood fill sees
// the pixels nothing has been drawn on yet as white, as on paper.
TEST(MetafileFloodFill, UndrawnPixelsAreWhite) {
  const Bytes bytes = EmfBox().Record(53, {5, 5, 0xFFFFFF, 1}).Finish();
  const MetafileImage metafile = MetafileImage::FromEmf(bytes.data(), bytes.size());
  QImage image(metafile.Width(), metafile.Height(), QImage::Format_ARGB32_Premultiplied);
  // Render() would fill the picture with kBackground, so this test sets up its own picture to have
  // pixels that nothing was drawn on.
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixels are read.
    QPainter painter(&image);
    metafile.Play(painter);
  }
  EXPECT_EQ(image.pixel(5, 5), kRed);
  // This corner lies beyond the box from the start, so the fill must have spread round it.
  EXPECT_EQ(image.pixel(90, 90), kRed);
  EXPECT_EQ(image.pixel(40, 40), kBackground) << "the box's inside is not white and not reached";
}

}  // namespace
