// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Turning a BMP file's uncompressed rows into pixels.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/BmpHeader.h"
#include "platform/image/PixelBuffer.h"

namespace bmp_read {

// One colour channel of a masked pixel, widened or narrowed to 8 bits so that
// the channel's largest value gives 255.
class Channel {
 public:
  explicit Channel(std::uint32_t mask)
      : mask_(mask), shift_(mask == 0 ? 0 : std::countr_zero(mask)), bits_(std::popcount(mask)) {
    if (bits_ == 0 || bits_ > 16) return;
    table_.resize(std::size_t{1} << bits_);
    for (std::uint32_t v = 0; v < table_.size(); ++v) table_[v] = Scale(v);
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (bits_ == 0) return 0;
    const std::uint32_t v = (pixel & mask_) >> shift_;
    return table_.empty() ? Scale(v) : table_[v];
  }

 private:
  std::uint8_t Scale(std::uint32_t v) const {
    const std::uint64_t max = (std::uint64_t{1} << bits_) - 1;
    return static_cast<std::uint8_t>((v * std::uint64_t{255} + max / 2) / max);
  }
  std::uint32_t mask_;
  int shift_;
  int bits_;
  std::vector<std::uint8_t> table_;
};

// Pixels first to first + width - 1 of a row; in points at the byte that holds pixel first.
void DecodeIndexedRow(const std::uint8_t* in, std::uint32_t first, Pixel* row, int width, std::uint32_t bits,
                      const Palette& palette);
void Decode24Row(const std::uint8_t* in, Pixel* row, int width);
// 32 bits with blue, green and red in the low three bytes.
void Decode32Row(const std::uint8_t* in, Pixel* row, int width);

// Turns the uncompressed rows of a file into pixels, any band of rows at a
// time, from several threads at once.
class RowDecoder {
 public:
  // data holds the file from its start to at least the end of the palette.
  RowDecoder(const BmpHeader& h, const std::uint8_t* data) : h_(h) {
    if (h.bitCount <= 8) {
      kind_ = Kind::kIndexed;
      palette_ = ReadPalette(h, data);
    } else if (h.bitCount == 16) {
      kind_ = Kind::k16;
      // Without masks, 16 bits are 5-5-5.
      const std::array<std::uint32_t, 3> masks =
          HasMasks(h) ? h.masks : std::array<std::uint32_t, 3>{0x7C00, 0x03E0, 0x001F};
      // Every 16-bit value's colour, so that the row loop is one look-up a pixel.
      const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
      colours_.resize(65536);
      for (std::uint32_t v = 0; v < colours_.size(); ++v) colours_[v] = PixelFromRgb(red(v), green(v), blue(v));
    } else if (h.bitCount == 24) {
      kind_ = Kind::k24;
    } else if (!HasMasks(h) || h.masks == std::array<std::uint32_t, 3>{0xFF0000, 0xFF00, 0xFF}) {
      kind_ = Kind::k32;
    } else {
      kind_ = Kind::k32Masked;
      for (const std::uint32_t mask : h.masks) channels_.emplace_back(mask);
    }
  }

  // bytes holds the file's rows first to first + count - 1; the last row of
  // the file may lack its padding.
  void Decode(const std::uint8_t* bytes, std::int64_t first, std::int64_t count, PixelBuffer& out) const {
    const std::int64_t rowBytes = RowBytes(h_);
    for (std::int64_t r = 0; r < count; ++r) {
      DecodeSpan(bytes + r * rowBytes, 0, out.Width(), out.Row(ImageRow(h_, first + r)));
    }
  }

  // Pixels first to first + count - 1 of a row; in points at the byte that
  // holds pixel first.
  void DecodeSpan(const std::uint8_t* in, int first, int count, Pixel* row) const {
    switch (kind_) {
      case Kind::kIndexed:
        DecodeIndexedRow(in, static_cast<std::uint32_t>(first), row, count, h_.bitCount, palette_);
        break;
      case Kind::k16:
        for (int x = 0; x < count; ++x) row[x] = colours_[Get16(in + 2 * x)];
        break;
      case Kind::k24: Decode24Row(in, row, count); break;
      case Kind::k32: Decode32Row(in, row, count); break;
      case Kind::k32Masked:
        for (int x = 0; x < count; ++x) {
          const std::uint32_t v = Get32(in + 4 * x);
          row[x] = PixelFromRgb(channels_[0](v), channels_[1](v), channels_[2](v));
        }
        break;
    }
  }

  bool Bgr24() const { return kind_ == Kind::k24; }

 private:
  enum class Kind { kIndexed, k16, k24, k32, k32Masked };
  BmpHeader h_;
  Kind kind_;
  Palette palette_{};
  std::vector<Pixel> colours_;
  std::vector<Channel> channels_;  // red, green, blue
};

}  // namespace bmp_read
