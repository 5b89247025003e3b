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

enum class Pulled { kAll, kStopped, kFailed };

// Hands every row of the picture that `fill` decodes into `band`, one band
// after another from the top, to `row` until it says stop, as a viewer shows
// it (sRGB, 8 bits a channel, as blue, green, red bytes, transparent parts
// over white); `like` has the picture's size, pixel format and metadata (its
// ICC profile among them). A conversion of colours shares each band among
// `threads` threads. On failure, says why.
Pulled ShowRows(VipsImage* like, RowBand& band, const BandFill& fill, const RowFunction& row, int threads,
                std::string& reason);

// The same for a picture that a libvips loader decodes.
Pulled ShowRows(VipsImage* loaded, const RowFunction& row, int threads, std::string& reason);

}  // namespace decoding
