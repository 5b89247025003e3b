// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Bitmap and fill records in metafiles that lie or cost much: damaged ones
// draw nothing and playing goes on; work on pixels, and bitmaps that promise
// millions of them, count against the draw budget.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/metafile/Metafile.h"
#include "tests/MetafileBlitChecks.h"
#include "tests/MetafileWriter.h"

namespace {

using namespace metafile_writer;
using namespace metafile_blit_checks;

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
