// Cropping away the working picture's border of one colour.
#pragma once

#include <string>

#include "platform/graphics/Graphics.h"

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

// The four border scans over a bitmap, each across the whole picture and
// independent of the others. A picture entirely of the colour gives
// left = W, right = 0, top = H, bottom = 0.
Bounds FindBorder(const TBitmap& bitmap, TColor colour);

// Crops the working picture to the rectangle outside which every pixel has
// the colour named by colourText (white when the text is no integer); the
// scratch picture is left holding the same result. Fails, changing nothing,
// when no pixel differs from the colour, and for an icon or a metafile.
// Returns where the kept rectangle lay in the picture before the crop.
Bounds ClearBorder(TPicture& working, TPicture& scratch, const std::string& colourText);

}  // namespace picture
