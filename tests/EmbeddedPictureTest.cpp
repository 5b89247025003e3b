// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// PNG pictures inside BMP and icon files, up to our own size limit rather than Qt's.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/Graphics.h"
#include "platform/image/BmpFormat.h"
#include "platform/image/FormatError.h"
#include "platform/image/IcoFormat.h"
#include "tests/MemoryLimit.h"

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

std::vector<std::uint8_t> PngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return {bytes.begin(), bytes.end()};
}

// A small PNG whose header states another size, with the header's checksum
// made right so that only the size is wrong.
std::vector<std::uint8_t> PngStating(std::uint32_t width, std::uint32_t height,
                                     QImage::Format format = QImage::Format_RGB32) {
  QImage image(1, 1, format);
  image.fill(Qt::white);
  std::vector<std::uint8_t> png = PngOf(image);
  const auto putBig = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  };
  putBig(16, width);
  putBig(20, height);
  putBig(29, Crc32(png.data() + 12, 17));  // over "IHDR" and its 13 bytes
  return png;
}

std::vector<std::uint8_t> BmpHolding(const std::vector<std::uint8_t>& png, std::int32_t width, std::int32_t height) {
  constexpr std::uint32_t kPngCompression = 5;
  std::vector<std::uint8_t> out = {'B', 'M'};
  Put32(out, 14 + 40 + static_cast<std::uint32_t>(png.size()));  // file size
  Put32(out, 0);                                                 // reserved
  Put32(out, 14 + 40);                                           // pixel data offset
  Put32(out, 40);                                                // header size
  Put32(out, static_cast<std::uint32_t>(width));
  Put32(out, static_cast<std::uint32_t>(height));
  Put16(out, 1);  // planes
  Put16(out, 0);  // bit count: the PNG says
  Put32(out, kPngCompression);
  Put32(out, static_cast<std::uint32_t>(png.size()));
  for (int i = 0; i < 4; ++i) Put32(out, 0);  // resolution, colours
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

std::vector<std::uint8_t> IconHolding(const std::vector<std::uint8_t>& png) {
  std::vector<std::uint8_t> out;
  Put16(out, 0);  // reserved
  Put16(out, 1);  // icon
  Put16(out, 1);  // one image
  out.insert(out.end(), {0, 0, 0, 0});  // 256 x 256 or more, no palette, reserved
  Put16(out, 1);                        // planes
  Put16(out, 32);                       // bit count
  Put32(out, static_cast<std::uint32_t>(png.size()));
  Put32(out, 6 + 16);  // offset
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

enum class Holder { kBmp, kIcon };

// Larger than Qt's reader takes by default (128 MB at 4 bytes a pixel), well
// within our own limits. Icons read their PNG images the same way, which the
// refusals below show.
TEST(EmbeddedPngTest, PictureBeyondQtsDefaultLimitIsRead) {
  constexpr int kSide = 6000;
  QImage image(kSide, kSide, QImage::Format_RGB32);
  image.fill(QColor(0x20, 0x40, 0x60));
  const std::vector<std::uint8_t> bytes = BmpHolding(PngOf(image), kSide, kSide);
  try {
    const PixelBuffer pixels = DecodeBmp(bytes.data(), bytes.size());
    EXPECT_EQ(pixels.Width(), kSide);
    EXPECT_EQ(pixels.Height(), kSide);
    EXPECT_EQ(pixels.Row(kSide - 1)[kSide - 1] & 0xFF, 0x20u);  // red comes first
  } catch (const FormatError& error) {
    ADD_FAILURE() << error.what();
  }
}

struct TooLargeCase {
  const char* name;
  Holder holder;
  std::uint32_t width;
  std::uint32_t height;
  QImage::Format format;
  const char* refusal;
};

void PrintTo(const TooLargeCase& c, std::ostream* out) { *out << c.name; }

class EmbeddedTooLargeTest : public testing::TestWithParam<TooLargeCase> {};

TEST_P(EmbeddedTooLargeTest, IsRefusedForItsSizeBeforeAnyAllocation) {
  const FixedMemoryLimit limit;
  const TooLargeCase& c = GetParam();
  const std::vector<std::uint8_t> png = PngStating(c.width, c.height, c.format);
  const std::vector<std::uint8_t> bytes = c.holder == Holder::kBmp ? BmpHolding(png, 1, 1) : IconHolding(png);
  try {
    if (c.holder == Holder::kBmp) {
      DecodeBmp(bytes.data(), bytes.size());
    } else {
      DecodeIco(bytes.data(), bytes.size());
    }
    ADD_FAILURE() << "read";
  } catch (const FormatError& error) {
    EXPECT_NE(std::string(error.what()).find(c.refusal), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmbeddedTooLargeTest,
    testing::Values(
        TooLargeCase{"BmpMorePixelsThanWeHold", Holder::kBmp, 20000, 20000, QImage::Format_RGB32,
                     "the embedded PNG picture of 20000 x 20000 pixels is larger than Velmora can hold"},
        TooLargeCase{"BmpWiderThanWeHold", Holder::kBmp, 70000, 1, QImage::Format_RGB32,
                     "the embedded PNG picture of 70000 x 1 pixels is larger than Velmora can hold"},
        // Our pixels would fit in the limit, but Qt decodes it at 64 bits a pixel first: 1.1 GiB more.
        TooLargeCase{"BmpSixteenBitsAChannel", Holder::kBmp, 12000, 12000, QImage::Format_RGBA64,
                     "the embedded PNG picture of 12000 x 12000 pixels at 64 bits each is larger than Velmora can hold"},
        TooLargeCase{"IconMorePixelsThanWeHold", Holder::kIcon, 20000, 20000, QImage::Format_RGB32,
                     "the PNG image of 20000 x 20000 pixels is larger than Velmora can hold"},
        TooLargeCase{"IconSixteenBitsAChannel", Holder::kIcon, 12000, 12000, QImage::Format_RGBA64,
                     "the PNG image 1 of 12000 x 12000 pixels at 64 bits each is larger than Velmora can hold"}),
    [](const testing::TestParamInfo<TooLargeCase>& row) { return std::string(row.param.name); });

TEST(EmbeddedPngTest, DamagedPictureSaysWhatQtFound) {
  QImage image(64, 64, QImage::Format_RGB32);
  image.fill(Qt::red);
  std::vector<std::uint8_t> png = PngOf(image);
  png.resize(png.size() - 20);  // into the pixel data
  const std::vector<std::uint8_t> bytes = BmpHolding(png, 64, 64);
  try {
    DecodeBmp(bytes.data(), bytes.size());
    ADD_FAILURE() << "read";
  } catch (const FormatError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.rfind("the embedded PNG picture cannot be read: ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("the embedded PNG picture cannot be read: ").size()) << message;
  }
}

}  // namespace
