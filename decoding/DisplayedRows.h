// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// A picture's rows as a viewer shows them, decoded a band at a time from the
// top on the calling thread, never by libvips' own pool of workers: what is
// decoded, the memory it takes and where a failure shows do not depend on
// the number of cores. Only a conversion of colours, which is pixel by
// pixel, shares each band among threads once it is decoded.
#pragma once

#include <vips/vips.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decoding/Decoder.h"

namespace decoding {

struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
using ImageRef = std::unique_ptr<VipsImage, Unref>;

// Rows decoded at once: libvips' tile height, which its sequential loaders
// cache rows by.
inline constexpr int kBandRows = 16;

// The last thing libvips said went wrong, on one line, and forgets it.
std::string VipsReason();

// A band of decoded rows in the pixel format of the image `like`.
struct RowBand {
  explicit RowBand(VipsImage* like)
      : rowBytes(VIPS_IMAGE_SIZEOF_LINE(like)), pixels(rowBytes * static_cast<std::size_t>(kBandRows)) {}
  std::uint8_t* Row(int y) { return pixels.data() + static_cast<std::size_t>(y - top) * rowBytes; }
  const std::uint8_t* Row(int y) const { return pixels.data() + static_cast<std::size_t>(y - top) * rowBytes; }

  std::size_t rowBytes;
  std::vector<std::uint8_t> pixels;
  int top = 0;    // the first row held
  int count = 0;  // rows held
};

// Decodes rows top to top + count - 1 (count at most kBandRows) into the
// band, or says why not.
using BandFill = std::function<bool(int top, int count, std::string& reason)>;

class BandConverter;

// The rows of a picture as a viewer shows them (sRGB, 8 bits a channel, as
// blue, green, red bytes, transparent parts over white), pulled in order
// from the top, a band of kBandRows decoded whenever the rows given run out.
class ShownRows {
 public:
  // Rows that `fill` decodes into `band`; `like` has the picture's size,
  // pixel format and metadata (its ICC profile among them). Both outlive it.
  // A conversion of colours shares each band among `threads` threads.
  ShownRows(VipsImage* like, RowBand& band, BandFill fill, int threads);
  // Rows that a libvips loader decodes, which outlives it.
  ShownRows(VipsImage* loaded, int threads);
  ~ShownRows();
  ShownRows(const ShownRows&) = delete;
  ShownRows& operator=(const ShownRows&) = delete;

  // Readies the conversion; false, the reason told, when libvips cannot.
  bool Start(std::string& reason);
  // The next `count` rows into rows[0] to rows[count - 1]; false, the reason
  // told, where the decoding fails.
  bool Next(int count, std::uint8_t* const* rows, std::string& reason);
  // Whether every row of the picture has been given.
  bool AllGiven() const { return next_ == like_->Ysize; }

 private:
  // Decodes the next band; false, the reason told, where it fails.
  bool Advance(std::string& reason);

  VipsImage* like_;
  RowBand* band_;
  BandFill fill_;
  // A loader's own rows, where no conversion needs them in a band of ours.
  std::unique_ptr<VipsRegion, Unref> region_;
  std::unique_ptr<RowBand> ownBand_;
  ImageRef plain_;
  ImageRef shown_;
  std::unique_ptr<BandConverter> converter_;
  int threads_;
  int top_ = 0;    // the band decoded: its first row
  int count_ = 0;  // and how many
  int next_ = 0;   // the next row to give
};

}  // namespace decoding
