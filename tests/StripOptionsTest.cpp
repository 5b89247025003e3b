// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Strips that overlap, and the four ways with the columns past the last whole
// strip, cut from a BMP's rows: the number of strips, each strip's size and
// every pixel, read back with Qt's own BMP reader.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "TempDir.h"
#include "picture/StreamCut.h"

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

}  // namespace
