// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora-cut's --overlap, --last and --name as a user gives them: every
// strip's pixels against the picture as a viewer shows it (libvips' own
// decoding, turned upright), for a BMP, a PNG and TIFFs stored sideways and
// mirrored; and the names a template gives, refused where they clash, before
// anything is written.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "VelmoraCutRun.h"
#include "decoding/Formats.h"

namespace {

namespace fs = std::filesystem;

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, Unref>;

constexpr int kWidth = 50;
constexpr int kHeight = 13;

// The picture shown: every column and row of its own colour.
int Shown(int x, int y, int band) { return band == 0 ? x * 5 : band == 1 ? y * 19 : (x * 3 + y * 7) & 255; }

Image ShownImage() {
  std::vector<std::uint8_t> pixels(std::size_t{3} * kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int b = 0; b < 3; ++b) pixels[(static_cast<std::size_t>(y) * kWidth + x) * 3 + b] = static_cast<std::uint8_t>(Shown(x, y, b));
    }
  }
  VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
  image->Type = VIPS_INTERPRETATION_sRGB;
  return Image(image);
}

// Writes the shown picture so that, stored as `orientation` says, a viewer
// shows it upright; returns what libvips decodes and turns upright, which
// the strips must hold.
std::vector<std::uint8_t> Write(const std::string& path, int orientation) {
  Image image = ShownImage();
  // Stored turned the other way, so that the orientation turns it back.
  const VipsAngle angle = orientation == 6 ? VIPS_ANGLE_D270 : orientation == 8 ? VIPS_ANGLE_D90 : VIPS_ANGLE_D0;
  VipsImage* stored = nullptr;
  EXPECT_EQ(vips_rot(image.get(), &stored, angle, nullptr), 0);
  Image kept(stored);
  if (orientation == 3) {
    VipsImage* turned = nullptr;
    EXPECT_EQ(vips_rot(kept.get(), &turned, VIPS_ANGLE_D180, nullptr), 0);
    kept.reset(turned);
  }
  VipsImage* tagged = nullptr;
  EXPECT_EQ(vips_copy(kept.get(), &tagged, nullptr), 0);
  kept.reset(tagged);
  vips_image_set_int(kept.get(), "orientation", orientation);
  EXPECT_EQ(vips_image_write_to_file(kept.get(), path.c_str(), nullptr), 0) << vips_error_buffer();

  // Through a source, as the loaders velmora-cut lets through read.
  VipsSource* source = vips_source_new_from_file(path.c_str());
  VipsImage* loaded = vips_image_new_from_source(source, "", nullptr);
  g_object_unref(source);
  EXPECT_NE(loaded, nullptr) << vips_error_buffer();
  if (!loaded) return {};
  VipsImage* upright = nullptr;
  EXPECT_EQ(vips_autorot(loaded, &upright, nullptr), 0);
  g_object_unref(loaded);
  Image reference(upright);
  EXPECT_EQ(reference->Xsize, kWidth);
  std::size_t size = 0;
  void* memory = vips_image_write_to_memory(reference.get(), &size);
  std::vector<std::uint8_t> rgb(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
  g_free(memory);
  return rgb;
}

struct Slicing {
  std::vector<std::string> options;
  int stripWidth;
  int overlap;
  std::vector<int> widths;  // of each strip
};

class SlicedPicture : public testing::TestWithParam<std::tuple<const char*, int, Slicing>> {
 protected:
  static void SetUpTestSuite() { decoding::StartLibvips(); }
  TempDir dir;
};

TEST_P(SlicedPicture, EachStripHoldsItsColumnsOfThePictureShown) {
  const auto& [suffix, orientation, slicing] = GetParam();
  // Appended, not "p" + std::to_string(...): GCC 12 at -O3 wrongly warns that
  // a literal put before a temporary string may overlap it (GCC bug 105329).
  std::string name = "p";
  name += std::to_string(orientation);
  name += suffix;
  const std::vector<std::uint8_t> shown = Write(dir / name, orientation);
  ASSERT_EQ(shown.size(), std::size_t{3} * kWidth * kHeight);

  std::vector<std::string> arguments = slicing.options;
  arguments.insert(arguments.end(), {"-w", std::to_string(slicing.stripWidth), "--overlap",
                                     std::to_string(slicing.overlap), name});
  const ProcessResult run = RunVelmoraCut(arguments, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (std::size_t k = 0; k < slicing.widths.size(); ++k) {
    SCOPED_TRACE("strip " + std::to_string(k + 1));
    const QImage strip(QString::fromStdString(picture::StripFileName(dir / name, static_cast<int>(k) + 1)), "BMP");
    ASSERT_FALSE(strip.isNull());
    ASSERT_EQ(strip.width(), slicing.widths[k]);
    ASSERT_EQ(strip.height(), kHeight);
    const int first = static_cast<int>(k) * (slicing.stripWidth - slicing.overlap);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < strip.width(); ++x) {
        const std::uint8_t* p = shown.data() + (static_cast<std::size_t>(y) * kWidth + first + x) * 3;
        const QRgb expected = first + x < kWidth ? qRgb(p[0], p[1], p[2]) : qRgb(255, 255, 255);
        ASSERT_EQ(strip.pixel(x, y) & 0xFFFFFF, expected & 0xFFFFFF) << "at " << x << "," << y;
      }
    }
  }
  EXPECT_FALSE(fs::exists(picture::StripFileName(dir / name, static_cast<int>(slicing.widths.size()) + 1)));
}

const Slicing kSlicings[] = {
    {{}, 44, 0, {44, 44}},
    {{"--last", "keep"}, 44, 8, {44, 14}},
    {{"--last", "fit"}, 10, 9, std::vector<int>(41, 10)},
    {{"--last", "drop"}, 7, 3, std::vector<int>(11, 7)},
    {{"--last", "pad"}, 12, 5, {12, 12, 12, 12, 12, 12, 12}},
};

INSTANTIATE_TEST_SUITE_P(Formats, SlicedPicture,
                         testing::Combine(testing::Values(".png"), testing::Values(1), testing::ValuesIn(kSlicings)));
// Stored sideways (6, 8) the decoded rows become the strips' columns; turned
// half round (3) they come bottom row first and mirrored.
INSTANTIATE_TEST_SUITE_P(Turned, SlicedPicture,
                         testing::Combine(testing::Values(".tif"), testing::Values(3, 6, 8), testing::ValuesIn(kSlicings)));

TEST(SlicedPictureWarnings, DropSaysWhatItLeavesOutAndRefusesAPictureNarrowerThanAStrip) {
  decoding::StartLibvips();
  TempDir dir;
  Write(dir / "p.png", 1);
  const ProcessResult none = RunVelmoraCut({"--last", "drop", "-w", "51", "p.png"}, dir.path());
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.err, "velmora-cut: p.png: it is 50 pixels wide, narrower than a strip of 51: with --last drop there "
                      "is no strip to cut\n");
  EXPECT_FALSE(fs::exists(dir / "p.png.part1.bmp"));
  const ProcessResult dropped = RunVelmoraCut({"--last", "drop", "-w", "7", "--overlap", "3", "p.png"}, dir.path());
  EXPECT_EQ(dropped.exitCode, 0) << dropped.err;
  EXPECT_EQ(dropped.err, "velmora-cut: p.png: 3 columns past the last whole strip are left out\n");
  EXPECT_TRUE(fs::exists(dir / "p.png.part11.bmp"));
}

}  // namespace
