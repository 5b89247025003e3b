// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// JPEG pixels, which our own use of libjpeg decodes, are those libvips'
// loader gives for the same file, to the byte: chroma subsampling, restart
// markers, progressive scans, grey and CMYK, and a profile to convert by.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"
#include "decoding/Decoder.h"
#include "decoding/Formats.h"

namespace {

// Builds a synthetic photo, saves it through libvips as a JPEG of the variant's kind, and decodes
// that file twice. The reference goes through libvips' loader and a conversion to sRGB; the other
// result comes from decoding::Decoder by way of Identify, ReadHeader, Open, Next for each row, and
// Finish. The channels are then compared one by one, allowing for BGR order and for a grey
// reference with a single band. Both decodings rely on the size constants here.
constexpr int kWidth = 301;  // not whole blocks, nor whole MCUs
// In blocks of 8 pixels, 301 is 37 and 5 over, and 203 is 25 and 3 over, so the right and bottom
// edges are partly filled.
constexpr int kHeight = 203;

enum class Colours { kSrgb, kGrey, kCmyk, kWideGamut /* sRGB converted to P3, whose profile goes with it */ };

struct Variant {
  // Serves as the file name, whose ending makes libvips choose its JPEG saver, and as the source
  // of the test's name.
  const char* name;
  const char* options;  // libvips' saving options
  Colours colours;
};

class JpegPixelsTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    decoding::StartLibvips();
    // FALSE lifts any block on libvips' savers, which the test needs to write its files. It
    // follows StartLibvips so that it has the last word.
    vips_operation_block_set("VipsForeignSave", FALSE);
  }
  TempDir dir;
};

// Detail and smooth parts, so that every rounding shows.
VipsImage* Photo() {
  std::vector<std::uint8_t> rgb(std::size_t{3} * kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int b = 0; b < 3; ++b) {
        // Unsigned products wrap by definition, and the shift keeps the top five bits of 32,
        // giving 0 to 31. For x=1, y=0, b=0 that is 19, and the byte below becomes 1 + 0 + 57 =
        // 58.
        const unsigned noise =
            (static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y * 3 + b) * 40503u) >> 27;
        rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3 + b] =
            static_cast<std::uint8_t>((x * (b + 1) + y * 2 + noise * 3) & 0xFF);
      }
    }
  }
  // The copy matters because the vector is gone on return. The caller owns the image and must
  // unref it.
  VipsImage* image = vips_image_new_from_memory_copy(rgb.data(), rgb.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
  image->Type = VIPS_INTERPRETATION_sRGB;
  return image;
}

TEST_P(JpegPixelsTest, AreLibvipsOwn) {
  const Variant& v = GetParam();
  VipsImage* photo = Photo();
  VipsImage* toSave = nullptr;
  int made = 0;
  // Each branch yields an image with its own reference, so the photo can be released right after.
  switch (v.colours) {
    case Colours::kSrgb:
      made = vips_copy(photo, &toSave, nullptr);
      break;
    case Colours::kGrey:
      made = vips_colourspace(photo, &toSave, VIPS_INTERPRETATION_B_W, nullptr);
      break;
    case Colours::kCmyk:
      made = vips_colourspace(photo, &toSave, VIPS_INTERPRETATION_CMYK, nullptr);
      break;
    case Colours::kWideGamut:
      made = vips_icc_transform(photo, &toSave, "p3", "input_profile", "srgb", "intent", VIPS_INTENT_RELATIVE, nullptr);
      break;
  }
  g_object_unref(photo);
  ASSERT_EQ(made, 0) << vips_error_buffer();
  const std::string path = dir / v.name;
  ASSERT_EQ(vips_image_write_to_file(toSave, (path + v.options).c_str(), nullptr), 0) << vips_error_buffer();
  g_object_unref(toSave);

  // What libvips' own loader decodes, converted as a viewer shows it.
  VipsSource* source = vips_source_new_from_file(path.c_str());
  VipsImage* loaded = nullptr;
  ASSERT_EQ(vips_jpegload_source(source, &loaded, nullptr), 0) << vips_error_buffer();
  g_object_unref(source);
  ASSERT_NE(loaded, nullptr) << vips_error_buffer();
  VipsImage* shown = nullptr;
  // An embedded profile takes precedence, even for CMYK; only CMYK without one goes through the
  // plain colourspace conversion.
  if (vips_image_get_typeof(loaded, VIPS_META_ICC_NAME)) {
    made = vips_icc_transform(loaded, &shown, "srgb", "embedded", TRUE, "intent", VIPS_INTENT_RELATIVE, "depth", 8,
                              nullptr);
  } else if (loaded->Type == VIPS_INTERPRETATION_CMYK) {
    made = vips_colourspace(loaded, &shown, VIPS_INTERPRETATION_sRGB, nullptr);
  } else {
    made = vips_copy(loaded, &shown, nullptr);
  }
  g_object_unref(loaded);
  ASSERT_EQ(made, 0) << vips_error_buffer();
  std::size_t size = 0;
  // The pixels are computed here, into memory that the test must release with g_free.
  auto* reference = static_cast<std::uint8_t*>(vips_image_write_to_memory(shown, &size));
  const int bands = shown->Bands;
  g_object_unref(shown);
  ASSERT_NE(reference, nullptr);
  // One byte per band: 61103 in all for grey, 183309 for three bands. The comparison loop indexes
  // by this size.
  ASSERT_EQ(size, std::size_t{static_cast<unsigned>(bands)} * kWidth * kHeight);

  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  const decoding::Decoder& decoder = decoding::TheDecoder();
  const char* format = nullptr;
  decoding::Header header;
  std::string reason;
  // The calls build on each other: Identify supplies the format for ReadHeader, and Open needs
  // both format and header.
  ASSERT_TRUE(decoder.Identify(descriptor, format, reason)) << reason;
  ASSERT_STREQ(format, "JPEG");
  ASSERT_TRUE(decoder.ReadHeader(descriptor, format, header, reason)) << reason;
  long wrong = 0;
  std::vector<std::string> flaws;
  // Captures the list by reference, so the list is declared before the decoding and outlives it.
  const decoding::FlawFunction flaw = [&](const std::string& text) { flaws.push_back(text); };
  const std::unique_ptr<decoding::Decoding> decoding = decoder.Open(descriptor, format, header, flaw, 4, reason);
  ASSERT_TRUE(decoding) << reason;
  std::vector<std::uint8_t> row(std::size_t{3} * kWidth);
  std::uint8_t* const rows[] = {row.data()};
  bool decoded = true;
  for (int y = 0; y < kHeight && decoded; ++y) {
    decoded = decoding->Next(1, rows, reason);
    const std::uint8_t* bgr = row.data();
    const std::uint8_t* expected = reference + static_cast<std::size_t>(y) * kWidth * static_cast<unsigned>(bands);
    for (int x = 0; x < kWidth; ++x, bgr += 3, expected += bands) {
      // Blue, at c=0, is compared with band 2 of the RGB reference; a grey reference has its one
      // band compared with all three channels.
      for (int c = 0; c < 3; ++c) wrong += bgr[c] != expected[bands == 1 ? 0 : 2 - c];
    }
  }
  // Finish is called only when every row has been delivered.
  decoded = decoded && decoding->Finish(reason);
  ::close(descriptor);
  // Released ahead of the assertions, since a failing ASSERT leaves the test at once.
  g_free(reference);
  ASSERT_TRUE(decoded) << reason;
  EXPECT_EQ(wrong, 0) << "channel values that differ from libvips' decoding";
  // front() is evaluated only when the check fails, so the list is not empty then.
  EXPECT_TRUE(flaws.empty()) << flaws.front();
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegPixelsTest,
                         ::testing::Values(Variant{"q90.jpg", "[Q=90]", Colours::kSrgb},
                                           Variant{"q70.jpg", "[Q=70]", Colours::kSrgb},
                                           Variant{"subsampled.jpg", "[Q=95,subsample-mode=on]", Colours::kSrgb},
                                           Variant{"unsubsampled.jpg", "[Q=70,subsample-mode=off]", Colours::kSrgb},
                                           Variant{"progressive.jpg", "[Q=85,interlace]", Colours::kSrgb},
                                           Variant{"restarts.jpg", "[Q=85,restart-interval=3]", Colours::kSrgb},
                                           Variant{"optimized.jpg", "[Q=85,optimize-coding]", Colours::kSrgb},
                                           Variant{"grey.jpg", "[Q=85]", Colours::kGrey},
                                           Variant{"grey-progressive.jpg", "[Q=85,interlace]", Colours::kGrey},
                                           Variant{"cmyk.jpg", "[Q=85]", Colours::kCmyk},
                                           Variant{"p3.jpg", "[Q=85]", Colours::kWideGamut}),
                         [](const ::testing::TestParamInfo<Variant>& param) {
                           std::string name = param.param.name;
                           for (char& c : name) {
                             // gtest accepts only letters, digits and underscores, so
                             // grey-progressive.jpg becomes grey_progressive_jpg.
                             if (c == '.' || c == '-') c = '_';
                           }
                           return name;
                         });

}  // namespace
