// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The runs and escapes of an RLE stream, and the rows they fill.
#include "platform/image/BmpRle.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace bmp_read {

namespace {

// Where an RLE stream's pixels go: pixels x to x + count - 1 of a row, by its
// number in the file (from the bottom). The stream only ever moves up the picture.
using RleSpanFunction = std::function<Pixel*(std::int64_t fileRow, std::int64_t x, std::int64_t count)>;

// The colour of pixels an RLE stream skips: palette colour 0, black for RLE24.
Pixel RleSkipped(const BmpHeader& h, const Palette& palette) {
  return h.compression == kRle8 || h.compression == kRle4 ? palette[0] : kBlack;
}

// RLE4, RLE8 and RLE24 streams: runs of one value, and escapes for the end of
// a line, the end of the picture, a move, and a run of literal pixels. Rows
// start out in the skipped colour.
class RleDecoder {
 public:
  RleDecoder(const BmpHeader& h, const Palette& palette, RleSpanFunction spanAt)
      : h_(h), palette_(palette), spanAt_(std::move(spanAt)), width_(h.width), rows_(Rows(h)) {}

  void Run(RleBytes& input) {
    input_ = &input;
    while (row_ < rows_) {
      const std::uint8_t count = Byte();
      const std::uint8_t value = Byte();
      if (count > 0) {
        Repeat(count, value);
        continue;
      }
      switch (value) {
        case 0:  // end of line
          x_ = 0;
          ++row_;
          break;
        case 1:  // end of picture
          return;
        case 2: {  // move right and up
          const std::uint8_t dx = Byte();
          const std::uint8_t dy = Byte();
          x_ += dx;
          row_ += dy;
          if (x_ > width_ || row_ > rows_ || (row_ == rows_ && x_ > 0)) {
            throw FormatError("an RLE move goes past the edge of the picture");
          }
          break;
        }
        default: Literal(value); break;
      }
    }
  }

 private:
  std::uint8_t Byte() { return *input_->Take(1); }

  Pixel* Span(std::int64_t count) {
    if (row_ >= rows_ || x_ + count > width_) throw FormatError("an RLE run goes past the end of a row");
    Pixel* span = spanAt_(row_, x_, count);
    x_ += count;
    return span;
  }

  void Repeat(std::uint8_t count, std::uint8_t value) {
    if (h_.compression == kRle8) {
      std::fill_n(Span(count), count, palette_[value]);
    } else if (h_.compression == kRle4) {
      const Pixel colours[2] = {palette_[value >> 4], palette_[value & 0xF]};
      Pixel* span = Span(count);
      for (int i = 0; i < count; ++i) span[i] = colours[i & 1];
    } else {  // RLE24: the count is followed by a whole blue, green, red pixel
      const std::uint8_t green = Byte();
      const std::uint8_t red = Byte();
      std::fill_n(Span(count), count, PixelFromRgb(red, green, value));
    }
  }

  void Literal(std::uint8_t count) {
    // Literal runs are padded to a whole number of 16-bit words.
    const std::size_t bytes = h_.compression == kRle8   ? count
                              : h_.compression == kRle4 ? (count + 1u) / 2
                                                        : 3u * count;
    const std::uint8_t* in = input_->Take((bytes + 1) / 2 * 2);
    Pixel* span = Span(count);
    for (int i = 0; i < count; ++i) {
      if (h_.compression == kRle8) {
        span[i] = palette_[in[i]];
      } else if (h_.compression == kRle4) {
        span[i] = palette_[(i & 1) ? in[i / 2] & 0xF : in[i / 2] >> 4];
      } else {
        span[i] = PixelFromRgb(in[3 * i + 2], in[3 * i + 1], in[3 * i]);
      }
    }
  }

  const BmpHeader& h_;
  const Palette& palette_;
  const RleSpanFunction spanAt_;
  const std::int64_t width_;
  const std::int64_t rows_;
  std::int64_t x_ = 0;
  std::int64_t row_ = 0;  // counted from the bottom
  RleBytes* input_ = nullptr;
};

}  // namespace

void DecodeRleRows(const BmpHeader& h, const std::uint8_t* head, RleBytes& input,
                   const std::function<void(std::int64_t fileRow, std::int64_t count, const Pixel* pixels)>& done) {
  const Palette palette = ReadPalette(h, head);
  const Pixel skipped = RleSkipped(h, palette);
  std::vector<Pixel> row(static_cast<std::size_t>(h.width), skipped);
  std::int64_t current = 0;  // the row in hand
  // The columns written in it since it was last all skipped colour: clearing
  // only those keeps the work in proportion to the file, not to the picture.
  std::int64_t writtenFrom = h.width;
  std::int64_t writtenTo = 0;
  const auto handOverTo = [&](std::int64_t fileRow) {
    if (current < fileRow && writtenFrom < writtenTo) {
      done(current++, 1, row.data());
      std::fill(row.begin() + writtenFrom, row.begin() + writtenTo, skipped);
      writtenFrom = h.width;
      writtenTo = 0;
    }
    if (current < fileRow) done(current, fileRow - current, row.data());
    current = std::max(current, fileRow);
  };
  RleDecoder(h, palette, [&](std::int64_t fileRow, std::int64_t x, std::int64_t count) {
    handOverTo(fileRow);
    writtenFrom = std::min(writtenFrom, x);
    writtenTo = std::max(writtenTo, x + count);
    return row.data() + x;
  }).Run(input);
  handOverTo(Rows(h));
}

void DecodeRleInto(const BmpHeader& h, const std::uint8_t* head, RleBytes& input, PixelBuffer& out) {
  const Palette palette = ReadPalette(h, head);
  out.Fill(RleSkipped(h, palette));
  RleDecoder(h, palette, [&](std::int64_t fileRow, std::int64_t x, std::int64_t) { return out.Row(ImageRow(h, fileRow)) + x; })
      .Run(input);
}

}  // namespace bmp_read
