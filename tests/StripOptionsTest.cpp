// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Strips that overlap, and the four ways with the columns past the last whole
// strip, cut from a BMP's rows: the number of strips, each strip's size and
// every pixel, read back with Qt's own BMP reader; and the largest strip a
// layout allows.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <string>
#include <filesystem>
#include <fstream>
#include <vector>

#include "TempDir.h"
#include "picture/StreamCut.h"
#include "picture/StripLayout.h"
#include "platform/system/SysUtils.h"

namespace {

using picture::LastStrip;

// Pixel (x, y) of the made picture, distinct for every column and row.
QRgb Source(int x, int y) { return qRgb((x * 37 + 11) & 255, (y * 53 + 7) & 255, (x / 7 + y * 3) & 255); }

void WriteBmp(const std::string& path, int width, int height) {
  const std::size_t rowBytes = (std::size_t{3} * static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
  std::vector<std::uint8_t> file(54 + rowBytes * static_cast<std::size_t>(height));
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, static_cast<std::uint32_t>(file.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  file[26] = 1;
  file[28] = 24;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = file.data() + 54 + rowBytes * static_cast<std::size_t>(height - 1 - y);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(qBlue(Source(x, y)));
      row[3 * x + 1] = static_cast<std::uint8_t>(qGreen(Source(x, y)));
      row[3 * x + 2] = static_cast<std::uint8_t>(qRed(Source(x, y)));
    }
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

struct Case {
  int width;
  int stripWidth;
  int overlap;
  LastStrip last;
  std::vector<int> widths;  // of each strip, in order
};

class StripOptions : public testing::TestWithParam<Case> {};

TEST_P(StripOptions, EachStripHoldsItsColumnsAndWhiteAfterThePicturesEnd) {
  const Case& c = GetParam();
  constexpr int kHeight = 3;
  TempDir dir;
  const std::string file = dir / "p.bmp";
  // A picture without columns is one of a column, cropped to none.
  WriteBmp(file, std::max(c.width, 1), kHeight);
  const auto bmp = picture::StreamedBmp::Open(file);
  ASSERT_TRUE(bmp);
  picture::CutSettings settings;
  settings.stripWidth = c.stripWidth;
  settings.overlap = c.overlap;
  settings.last = c.last;
  // Small bands and several threads, so that strips meet the bands' seams.
  settings.budget.threads = 3;
  bmp->CutIntoStrips(picture::Bounds{0, 0, c.width, kHeight}, file, [](const std::string&, const std::string&) {}, 1,
                     settings);

  EXPECT_EQ(picture::StripLayout::CountStrips(c.width, c.stripWidth, c.overlap, c.last),
            static_cast<int>(c.widths.size()));
  for (std::size_t k = 0; k < c.widths.size(); ++k) {
    SCOPED_TRACE("strip " + std::to_string(k + 1));
    const QImage strip(QString::fromStdString(picture::StripFileName(file, static_cast<int>(k) + 1)), "BMP");
    ASSERT_FALSE(strip.isNull());
    ASSERT_EQ(strip.width(), c.widths[k]);
    ASSERT_EQ(strip.height(), kHeight);
    const int first = static_cast<int>(k) * (c.stripWidth - c.overlap);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < strip.width(); ++x) {
        const QRgb expected = first + x < c.width ? Source(first + x, y) : qRgb(255, 255, 255);
        ASSERT_EQ(strip.pixel(x, y) & 0xFFFFFF, expected & 0xFFFFFF) << "at " << x << "," << y;
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(picture::StripFileName(file, static_cast<int>(c.widths.size()) + 1)));
}

constexpr LastStrip kPad = LastStrip::kPad;
constexpr LastStrip kFit = LastStrip::kFit;
constexpr LastStrip kKeep = LastStrip::kKeep;
constexpr LastStrip kDrop = LastStrip::kDrop;

INSTANTIATE_TEST_SUITE_P(
    WidthsAgainstStripsAndOverlap, StripOptions,
    testing::Values(
        // No columns at all: a white strip, but for drop.
        Case{0, 4, 0, kPad, {4}}, Case{0, 4, 0, kFit, {4}}, Case{0, 4, 0, kKeep, {4}}, Case{0, 4, 0, kDrop, {}},
        Case{0, 4, 3, kPad, {4}}, Case{0, 4, 3, kKeep, {4}}, Case{0, 4, 3, kDrop, {}},
        // No overlap: below a strip, exactly one, a little more, exactly two, between.
        Case{3, 4, 0, kPad, {4}}, Case{3, 4, 0, kFit, {4}}, Case{3, 4, 0, kKeep, {3}}, Case{3, 4, 0, kDrop, {}},
        Case{4, 4, 0, kPad, {4, 4}}, Case{4, 4, 0, kFit, {4}}, Case{4, 4, 0, kKeep, {4}}, Case{4, 4, 0, kDrop, {4}},
        Case{5, 4, 0, kPad, {4, 4}}, Case{5, 4, 0, kFit, {4, 4}}, Case{5, 4, 0, kKeep, {4, 1}},
        Case{5, 4, 0, kDrop, {4}},
        Case{8, 4, 0, kPad, {4, 4, 4}}, Case{8, 4, 0, kFit, {4, 4}}, Case{8, 4, 0, kKeep, {4, 4}},
        Case{8, 4, 0, kDrop, {4, 4}},
        Case{10, 4, 0, kPad, {4, 4, 4}}, Case{10, 4, 0, kFit, {4, 4, 4}}, Case{10, 4, 0, kKeep, {4, 4, 2}},
        Case{10, 4, 0, kDrop, {4, 4}},
        // The widest overlap there is: strips a column apart.
        Case{3, 4, 3, kPad, {4}}, Case{3, 4, 3, kFit, {4}}, Case{3, 4, 3, kKeep, {3}}, Case{3, 4, 3, kDrop, {}},
        Case{4, 4, 3, kPad, {4, 4}}, Case{4, 4, 3, kFit, {4}}, Case{4, 4, 3, kKeep, {4}}, Case{4, 4, 3, kDrop, {4}},
        Case{6, 4, 3, kPad, {4, 4, 4, 4}}, Case{6, 4, 3, kFit, {4, 4, 4}}, Case{6, 4, 3, kKeep, {4, 4, 4}},
        Case{6, 4, 3, kDrop, {4, 4, 4}},
        // The usual strip, with and without an overlap of 8.
        Case{100, 44, 0, kPad, {44, 44, 44}}, Case{100, 44, 0, kFit, {44, 44, 44}},
        Case{100, 44, 0, kKeep, {44, 44, 12}}, Case{100, 44, 0, kDrop, {44, 44}},
        Case{88, 44, 0, kPad, {44, 44, 44}}, Case{88, 44, 0, kFit, {44, 44}}, Case{88, 44, 0, kKeep, {44, 44}},
        Case{88, 44, 0, kDrop, {44, 44}},
        Case{100, 44, 8, kPad, {44, 44, 44}}, Case{100, 44, 8, kFit, {44, 44, 44}},
        Case{100, 44, 8, kKeep, {44, 44, 28}},
        Case{100, 44, 8, kDrop, {44, 44}}));

// A strip's file gives its size in 32 bits: any layout whose widest strip
// would pass 4 GiB is refused, whoever asks for it; the last strip kept
// narrow is its own size.
struct LimitCase {
  int stripWidth;
  int width;
  int height;
  int overlap;
  LastStrip last;
  const char* refusal;  // null where the layout is made
};

TEST(StripLayoutLimit, AStripPastFourGibibytesIsRefusedWhateverTheOptions) {
  // 1 pixel: rows of 4 bytes; 54 + 4 x 1073741810 = 4294967294 bytes is the largest file.
  // 44 pixels: rows of 132 bytes; 54 + 132 x 32537630 = 4294967214 bytes.
  const char* const kOver1 = "strips of 1 x 1073741811 pixels would be larger than the 4 GiB a BMP file can hold";
  const char* const kOver44 = "strips of 44 x 32537631 pixels would be larger than the 4 GiB a BMP file can hold";
  const LimitCase cases[] = {
      {1, 5, 1073741809, 0, kPad, nullptr},
      {1, 5, 1073741810, 0, kPad, nullptr},
      {1, 5, 1073741811, 0, kPad, kOver1},
      {44, 100, 32537629, 0, kPad, nullptr},
      {44, 100, 32537630, 0, kPad, nullptr},
      {44, 100, 32537631, 0, kPad, kOver44},
      // An overlap moves the strips, not their size.
      {44, 100, 32537630, 43, kPad, nullptr},
      {44, 100, 32537631, 43, kPad, kOver44},
      {44, 100, 32537631, 43, kFit, kOver44},
      // A picture narrower than a strip: padded out, or kept as narrow as it is.
      {44, 1, 32537631, 0, kPad, kOver44},
      {44, 1, 32537631, 0, kFit, kOver44},
      {44, 1, 32537631, 0, kKeep, nullptr},
      {44, 1, 1073741811, 0, kKeep, kOver1},
      {44, 100, 32537631, 0, kKeep, kOver44},
      // Only whole strips: none at all is no file too large.
      {44, 1, 32537631, 0, kDrop, nullptr},
      {44, 44, 32537631, 0, kDrop, kOver44},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.stripWidth) + "-pixel strips of " + std::to_string(c.width) + " x " +
                 std::to_string(c.height) + ", overlap " + std::to_string(c.overlap) + ", last " +
                 std::to_string(static_cast<int>(c.last)));
    try {
      const picture::StripLayout layout(c.stripWidth, c.width, c.height, c.overlap, c.last);
      EXPECT_EQ(c.refusal, nullptr) << "made, with strips of " << layout.FileBytesOf(0) << " bytes";
      if (layout.Strips() > 0) {
        EXPECT_LE(layout.FileBytesOf(0), std::size_t{UINT32_MAX});
      }
    } catch (const EOutOfResources& error) {
      ASSERT_NE(c.refusal, nullptr) << error.what();
      EXPECT_STREQ(error.what(), c.refusal);
    }
  }
}

}  // namespace
