// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// A decoded picture as the strip engine's source: rows pulled from the
// decoder once each, in its order, whichever way the picture stands, and the
// decoding finished before any strip takes its name.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileContents.h"
#include "TempDir.h"
#include "decoding/DecodedBands.h"
#include "picture/StripBands.h"
#include "picture/StripLayout.h"
#include "picture/Strips.h"

namespace fs = std::filesystem;

namespace {

std::uint8_t Channel(int x, int y, int c) { return static_cast<std::uint8_t>(x * 5 + y * 11 + c * 70); }

// Decoded rows made up from their place, given in order from the top as a
// decoder gives them; what it was asked for is kept.
class MadeDecoding final : public decoding::DecodedRows {
 public:
  MadeDecoding(int width, int height) : width_(width), height_(height) {}

  void Next(int count, std::uint8_t* const* rows) override {
    if (finished || pulled + count > height_) throw std::logic_error("rows past the picture's end");
    if (pulled + count > failAt && failAt >= 0) throw std::runtime_error("damaged data");
    for (int i = 0; i < count; ++i, ++pulled) {
      for (int x = 0; x < width_; ++x) {
        for (int c = 0; c < 3; ++c) rows[i][3 * x + c] = Channel(x, pulled, c);
      }
    }
  }
  void Finish() override {
    if (pulled != height_) throw std::logic_error("finished before the last row");
    if (failFinish) throw std::runtime_error("pixels were lost");
    finished = true;
  }
  void CheckUnchanged() const override {}

  int pulled = 0;
  bool finished = false;
  int failAt = -1;          // the row whose decoding fails, -1 for none
  bool failFinish = false;  // the decoder lost pixels

 private:
  int width_;
  int height_;
};

// Decoded pixel (x, y)'s place as shown, by the orientations whose rows stand as rows.
std::pair<int, int> DecodedOf(int orientation, int width, int height, int shownX, int shownY) {
  const bool mirrorsX = orientation == 2 || orientation == 3;
  const bool mirrorsY = orientation == 3 || orientation == 4;
  return {mirrorsX ? width - 1 - shownX : shownX, mirrorsY ? height - 1 - shownY : shownY};
}

class DecodedBandsTest : public ::testing::Test {
 protected:
  std::string Strip(int k) const { return picture::StripFileName(stem, k + 1); }

  TempDir dir;
  std::string stem = dir / "decoded";
};

// Each orientation, the whole picture and a rectangle kept inside it, in
// bands of a few rows: every row is pulled once, the decoding is finished
// before the first strip is named, and the strips hold the picture shown.
TEST_F(DecodedBandsTest, BandsArePulledInTheDecodersOrderWhicheverWayThePictureStands) {
  constexpr int kWidth = 100;
  constexpr int kHeight = 57;
  const picture::Bounds rectangles[] = {{0, 0, kWidth, kHeight}, {13, 9, 91, 50}};
  for (int orientation = 1; orientation <= 4; ++orientation) {
    for (const picture::Bounds& kept : rectangles) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) + ", kept from " + std::to_string(kept.left) + ", " +
                   std::to_string(kept.top));
      MadeDecoding decoding(kWidth, kHeight);
      decoding::DecodedBands bands(decoding, picture::RowPlacement(kWidth, kHeight, orientation), kept);
      const picture::StripLayout layout(44, kept.right - kept.left, kept.bottom - kept.top);
      picture::CutSettings settings;
      bool finishedFirst = true;
      settings.stripNaming = [&](int, int) { finishedFirst = finishedFirst && decoding.finished; };
      std::exception_ptr error;
      // Bands of 5 rows, two in hand.
      ASSERT_EQ(picture::CutInBands(layout, stem, settings, bands, 10 * bands.RowBytes(), error), layout.Strips());
      EXPECT_EQ(decoding.pulled, kHeight);
      EXPECT_TRUE(decoding.finished);
      EXPECT_TRUE(finishedFirst) << "a strip was named before the decoding finished";
      for (int k = 0; k < layout.Strips(); ++k) {
        const std::vector<std::uint8_t> bytes = FileContentBytes(Strip(k));
        ASSERT_EQ(bytes.size(), layout.FileBytesOf(k));
        for (int y = 0; y < layout.Height(); ++y) {
          for (int c = 0; c < layout.ColumnsOf(k); ++c) {
            const auto [x, decodedY] =
                DecodedOf(orientation, kWidth, kHeight, kept.left + layout.FirstColumn(k) + c, kept.top + y);
            const std::uint8_t* pixel = bytes.data() + layout.RowOffset(k, y) + 3 * c;
            for (int b = 0; b < 3; ++b) {
              ASSERT_EQ(pixel[b], Channel(x, decodedY, b)) << "strip " << k << ", " << c << ", " << y;
            }
          }
        }
        fs::remove(Strip(k));
      }
    }
  }
}

// A band that is not the decoder's next is refused rather than given from
// rows of another place: the source never seeks.
TEST_F(DecodedBandsTest, ABandOutOfTheDecodersOrderIsRefused) {
  struct Case {
    const char* what;
    int orientation;
    std::vector<std::pair<int, int>> bands;  // the last one is refused
  };
  const Case cases[] = {
      {"the bottom first of a picture that stands", 1, {{10, 20}}},
      {"a band skipped", 1, {{0, 10}, {20, 30}}},
      {"a band again", 1, {{0, 10}, {0, 10}}},
      {"the top first of a picture upside down", 3, {{0, 10}}},
      {"past the end", 4, {{30, 40}, {20, 30}, {10, 20}, {0, 10}, {0, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MadeDecoding decoding(20, 40);
    decoding::DecodedBands bands(decoding, picture::RowPlacement(20, 40, c.orientation), picture::Bounds{0, 0, 20, 40});
    std::vector<const std::uint8_t*> rows(10);
    for (std::size_t i = 0; i + 1 < c.bands.size(); ++i) {
      bands.Load(c.bands[i].first, c.bands[i].second, static_cast<int>(i % 2), rows);
    }
    const int pulled = decoding.pulled;
    EXPECT_THROW(bands.Load(c.bands.back().first, c.bands.back().second, 0, rows), std::logic_error);
    EXPECT_EQ(decoding.pulled, pulled);
  }
}

// A decoding that fails, in a row or at its end, names no strip, however
// many bands were written before.
TEST_F(DecodedBandsTest, AFailedDecodingNamesNoStrip) {
  for (const int failAt : {0, 3, 38, -1}) {
    SCOPED_TRACE(failAt);
    MadeDecoding decoding(200, 40);
    decoding.failAt = failAt;
    decoding.failFinish = failAt < 0;
    decoding::DecodedBands bands(decoding, picture::RowPlacement(200, 40, 1), picture::Bounds{0, 0, 200, 40});
    const picture::StripLayout layout(44, 200, 40);
    std::exception_ptr error;
    // Bands of 4 rows.
    EXPECT_THROW(picture::CutInBands(layout, stem, {}, bands, 8 * bands.RowBytes(), error), std::runtime_error);
    for (int k = 0; k < layout.Strips(); ++k) EXPECT_FALSE(fs::exists(Strip(k))) << k;
  }
}

}  // namespace
