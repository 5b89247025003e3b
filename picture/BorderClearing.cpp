// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "picture/BorderClearing.h"

#include <algorithm>

#include "picture/ColourText.h"
#include "platform/system/SysUtils.h"

namespace picture {

namespace {

// How many pixels from the start of a row, up to limit, have the colour.
int LeadingRun(const Pixel* row, int limit, const BorderColour& value) {
  int n = 0;
  while (n < limit && value.Matches(row[n])) ++n;
  return n;
}

int TrailingRun(const Pixel* row, int width, int limit, const BorderColour& value) {
  int n = 0;
  while (n < limit && value.Matches(row[width - 1 - n])) ++n;
  return n;
}

bool WholeRow(const Pixel* row, int width, const BorderColour& value) { return LeadingRun(row, width, value) == width; }

}  // namespace

BorderColour::BorderColour(TColor colour, int tolerance)
    : colour_(colour),
      // Pixels hold colour values only, so no pixel is near a colour outside them.
      matchless_(colour < 0 || colour > 0x00FFFFFF),
      tolerance_(static_cast<std::uint32_t>(std::clamp(tolerance, 0, 255))) {
  if (matchless_) {
    tolerance_ = 0;
    red_ = green_ = blue_ = 0x100;  // beyond any channel
    return;
  }
  exact_ = static_cast<std::uint32_t>(colour);
  red_ = static_cast<std::uint32_t>(colour) & 0xFF;
  green_ = (static_cast<std::uint32_t>(colour) >> 8) & 0xFF;
  blue_ = (static_cast<std::uint32_t>(colour) >> 16) & 0xFF;
}

EInvalidOperation NothingLeftError(TColor colour) {
  return EInvalidOperation("Nothing is left after clearing the border: every pixel of the picture has the colour " +
                           ColourText(colour));
}

Bounds FindBorder(const TBitmap& bitmap, const BorderColour& value) {
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  Bounds bounds{0, 0, width, height};
  if (width <= 0 || height <= 0 || !bitmap.HasPixels()) return bounds;
  if (value.Matchless()) return bounds;
  const PixelBuffer& pixels = bitmap.Pixels();

  // A column belongs to the left border when every row starts with at least
  // that many pixels of the colour: scanning rows keeps the reads in order.
  int left = width;
  for (int y = 0; y < height && left > 0; ++y) left = LeadingRun(pixels.Row(y), left, value);
  int rightBorder = width;
  for (int y = 0; y < height && rightBorder > 0; ++y) rightBorder = TrailingRun(pixels.Row(y), width, rightBorder, value);
  int top = 0;
  while (top < height && WholeRow(pixels.Row(top), width, value)) ++top;
  int bottom = height;
  while (bottom > 0 && WholeRow(pixels.Row(bottom - 1), width, value)) --bottom;

  return Bounds{left, top, width - rightBorder, bottom};
}

Bounds ClearBorder(TPicture& working, TPicture& scratch, const std::string& colourText, int tolerance) {
  // Icons and metafiles have no pixels to read, whatever their size.
  if (working.Graphic()) working.Canvas();
  const int width = working.Width();
  const int height = working.Height();
  const TColor colour = ColourFromText(colourText);

  Bounds bounds{0, 0, width, height};
  if (width > 0 && height > 0) bounds = FindBorder(working.Bitmap(), BorderColour(colour, tolerance));
  if (bounds.right < bounds.left || bounds.bottom < bounds.top) throw NothingLeftError(colour);

  // The scratch picture lets go of any pixels it shares with the working
  // picture first, so that the crop keeps the working picture's pixels where
  // they are; then it shares the result, which is all it is ever asked for.
  TBitmap& result = scratch.Bitmap();
  result = TBitmap();
  TBitmap& kept = working.Bitmap();
  kept.Crop(TRect{bounds.left, bounds.top, bounds.right, bounds.bottom});
  result = kept;
  return bounds;
}

}  // namespace picture
