// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Cropping away the working picture's border of one colour.
#pragma once

#include <cstdint>
#include <string>

#include "platform/graphics/Graphics.h"
#include "platform/system/SysUtils.h"

namespace picture {

// The kept rectangle: left and top count the border columns and rows; right
// and bottom are exclusive.
struct Bounds {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// The colour a border is made of: a pixel belongs to it when none of its
// channels differs from the colour's by more than the tolerance (0: only the
// colour itself). A colour value outside the pixels' (-1) matches no pixel.
class BorderColour {
 public:
  explicit BorderColour(TColor colour, int tolerance = 0);

  TColor Colour() const { return colour_; }
  // Whether no pixel can belong to the border.
  bool Matchless() const { return matchless_; }
  bool Matches(Pixel pixel) const {
    if (tolerance_ == 0) return (pixel & 0x00FFFFFFu) == exact_;
    return Near(pixel & 0xFF, red_) && Near((pixel >> 8) & 0xFF, green_) && Near((pixel >> 16) & 0xFF, blue_);
  }
  // For a pixel stored as blue, green, red bytes.
  bool MatchesBgr(const std::uint8_t* bgr) const {
    return Near(bgr[2], red_) && Near(bgr[1], green_) && Near(bgr[0], blue_);
  }

 private:
  bool Near(std::uint32_t value, std::uint32_t channel) const {
    return (value > channel ? value - channel : channel - value) <= tolerance_;
  }

  TColor colour_;
  bool matchless_;
  std::uint32_t tolerance_;
  std::uint32_t exact_ = 0x01000000u;  // the colour's value, when it matches alone
  std::uint32_t red_ = 0;
  std::uint32_t green_ = 0;
  std::uint32_t blue_ = 0;
};

// The four border scans over a bitmap, each across the whole picture and
// independent of the others. A picture entirely of the colour gives
// left = W, right = 0, top = H, bottom = 0.
Bounds FindBorder(const TBitmap& bitmap, const BorderColour& colour);
inline Bounds FindBorder(const TBitmap& bitmap, TColor colour) { return FindBorder(bitmap, BorderColour(colour)); }

// Crops the working picture to the rectangle outside which every pixel has
// the colour named by colourText (white when the text is no integer); the
// scratch picture is left holding the same result. Fails, changing nothing,
// when no pixel differs from the colour, and for an icon or a metafile.
// Returns where the kept rectangle lay in the picture before the crop. A
// tolerance counts near colours as the border's too.
Bounds ClearBorder(TPicture& working, TPicture& scratch, const std::string& colourText, int tolerance = 0);

// The error for a picture that is all border.
EInvalidOperation NothingLeftError(TColor colour);

}  // namespace picture
