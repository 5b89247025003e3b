// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Which columns each strip takes and the bytes of its file, whatever the rows
// come from: a bottom-up 24-bit BMP whose rows are the strip's share of the
// picture's rows, padded at the right with white up to the strip's width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace picture {

// What becomes of the picture's columns past the last whole strip.
enum class LastStrip {
  kPad,   // width div step + 1 strips, the last padded with white: the window's rule
  kFit,   // as many as reach the picture's right edge, the last padded
  kKeep,  // as many, the last as narrow as the columns it has left
  kDrop,  // only whole strips; the columns past them are left out
};

class StripLayout {
 public:
  // Strips stripWidth pixels wide of a picture width x height, strip k from
  // column k x (stripWidth - overlap); overlap is below stripWidth. Throws
  // EOutOfResources where a strip's file would pass the 4 GiB of a BMP.
  StripLayout(int stripWidth, int width, int height, int overlap = 0, LastStrip last = LastStrip::kPad);

  // How many strips such a cut gives a picture `width` pixels wide.
  static int CountStrips(int width, int stripWidth, int overlap, LastStrip last);

  int StripWidth() const { return stripWidth_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Strips() const { return strips_; }
  // A whole strip's row bytes, padding included, and its file's.
  std::size_t RowBytes() const { return RowBytesOf(0); }
  std::size_t FileBytes() const { return FileBytesOf(0); }
  // All the strips' files together.
  std::size_t TotalBytes() const;

  // Columns from one strip's start to the next's.
  int Step() const { return stripWidth_ - overlap_; }
  // The picture column strip k (from 0) starts at.
  int FirstColumn(int k) const { return k * Step(); }
  // Its width in pixels: stripWidth, but for a last strip kept narrow.
  int WidthOf(int k) const;
  // How many of the picture's columns it holds; the rest of it is white.
  int ColumnsOf(int k) const;
  // The picture's columns past the last strip, which a cut leaves out.
  int ColumnsLeftOut() const;
  std::size_t RowBytesOf(int k) const;
  std::size_t FileBytesOf(int k) const;
  // Where picture row y (0 is the top) lies in strip k's file.
  std::size_t RowOffset(int k, int y) const;
  std::size_t RowOffset(int y) const { return RowOffset(0, y); }

  void WriteHeader(std::uint8_t* file, int k = 0) const;
  // A row of strip k from the blue, green, red bytes of its first `have` pixels.
  void FillRow(std::uint8_t* row, const std::uint8_t* bgr, int have, int k = 0) const;

 private:
  int stripWidth_;
  int overlap_;
  LastStrip last_;
  int width_;
  int height_;
  int strips_;
};

}  // namespace picture
