// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The bytes of a strip file, whatever the rows come from: a bottom-up 24-bit
// BMP whose rows are the strip's share of the picture's rows, padded at the
// right with white up to the strip's width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace picture {

class StripLayout {
 public:
  // Strips stripWidth pixels wide of a picture width x height: width div
  // stripWidth + 1 of them.
  StripLayout(int stripWidth, int width, int height);

  int StripWidth() const { return stripWidth_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Strips() const { return strips_; }
  // A strip row's bytes, padding included, and a whole strip file's.
  std::size_t RowBytes() const { return rowBytes_; }
  std::size_t FileBytes() const { return fileBytes_; }

  // How many of the picture's columns strip k (from 0) holds; the rest of it is white.
  int ColumnsOf(int k) const;
  // Where picture row y (0 is the top) lies in a strip file.
  std::size_t RowOffset(int y) const;

  void WriteHeader(std::uint8_t* file) const;
  // A strip row from the blue, green, red bytes of its first `have` pixels.
  void FillRow(std::uint8_t* row, const std::uint8_t* bgr, int have) const;
  // The rows of `count` strips that the picture fills whole, each `stride`
  // bytes after the one before, from count * StripWidth() pixels of bgr.
  void FillWholeRows(std::uint8_t* row, std::size_t stride, const std::uint8_t* bgr, int count) const;

 private:
  int stripWidth_;
  int width_;
  int height_;
  int strips_;
  std::size_t pixelBytes_;
  std::size_t rowBytes_;
  std::size_t fileBytes_;
};

}  // namespace picture
