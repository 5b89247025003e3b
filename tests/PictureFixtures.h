// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Small pictures for the picture tests.
#pragma once

#include <QImage>
#include <functional>
#include <string>

#include "platform/graphics/Graphics.h"

// A bitmap whose pixel (x, y) is colourAt(x, y).
inline TBitmap MakeBitmap(int width, int height, const std::function<TColor(int, int)>& colourAt) {
  PixelBuffer pixels(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels.Row(y)[x] = kOpaque | static_cast<Pixel>(colourAt(x, y));
  }
  return TBitmap(std::move(pixels));
}

// A colour that differs at every point, so that a moved or lost pixel shows.
inline TColor Varied(int x, int y) { return ((x * 7 + y * 13) & 0xFF) | ((x & 0xFF) << 8) | ((y & 0xFF) << 16); }

inline void SetPicture(TPicture& picture, const TBitmap& bitmap) { picture.Bitmap() = bitmap; }

// The colour value of a pixel read back by Qt's own reader.
inline TColor QtColourValue(const QImage& image, int x, int y) {
  const QRgb rgb = image.pixel(x, y);
  return qRed(rgb) | (qGreen(rgb) << 8) | (qBlue(rgb) << 16);
}
