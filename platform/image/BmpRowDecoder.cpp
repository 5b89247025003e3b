// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The row loops of each uncompressed bit depth.
#include "platform/image/BmpRowDecoder.h"

#include <cstring>

namespace bmp_read {

namespace {

// Pixels of kBits bits packed in bytes: a constant width lets the divisions
// by the pixels a byte holds become shifts.
template <std::uint32_t kBits>
void DecodePackedRow(const std::uint8_t* in, std::uint32_t first, Pixel* row, int width, const Palette& palette) {
  constexpr std::uint32_t kPerByte = 8 / kBits;
  constexpr std::uint32_t kIndexMask = (1u << kBits) - 1;
  for (int x = 0; x < width; ++x) {
    const std::uint32_t pixel = first + static_cast<std::uint32_t>(x);
    const std::uint32_t shift = 8 - kBits * (pixel % kPerByte + 1);  // the leftmost pixel is in the high bits
    row[x] = palette[(in[pixel / kPerByte - first / kPerByte] >> shift) & kIndexMask];
  }
}

}  // namespace

void DecodeIndexedRow(const std::uint8_t* in, std::uint32_t first, Pixel* row, int width, std::uint32_t bits,
                      const Palette& palette) {
  switch (bits) {
    case 8:
      for (int x = 0; x < width; ++x) row[x] = palette[in[x]];
      break;
    case 4: DecodePackedRow<4>(in, first, row, width, palette); break;
    case 2: DecodePackedRow<2>(in, first, row, width, palette); break;
    default: DecodePackedRow<1>(in, first, row, width, palette); break;
  }
}

void Decode24Row(const std::uint8_t* in, Pixel* row, int width) {
  // Four-byte loads read one byte into the next pixel, so the last pixel is read on its own.
  for (int x = 0; x + 1 < width; ++x, in += 3) {
    std::uint32_t bgrx;
    std::memcpy(&bgrx, in, 4);
    row[x] = kOpaque | (__builtin_bswap32(bgrx) >> 8);
  }
  row[width - 1] = PixelFromRgb(in[2], in[1], in[0]);
}

void Decode32Row(const std::uint8_t* in, Pixel* row, int width) {
  for (int x = 0; x < width; ++x) {
    std::uint32_t bgra;
    std::memcpy(&bgra, in + 4 * x, 4);
    row[x] = kOpaque | (bgra & 0xFF) << 16 | (bgra & 0xFF00) | (bgra >> 16 & 0xFF);
  }
}

}  // namespace bmp_read
