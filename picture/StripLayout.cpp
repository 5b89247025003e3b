// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "picture/StripLayout.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/image/BmpFormat.h"
#include "platform/system/SysUtils.h"

namespace picture {

namespace {
// Derives strip counts, column ranges, file sizes and row offsets from a strip width, an overlap
// and the rule for the last strip. The constructor settles the strip count once; later calls only
// read it. Row bytes, file bytes, offsets and filled rows all rest on WidthOf, so they agree on a
// narrow last strip.
constexpr std::uint8_t kWhiteByte = 0xFF;

// Rounds up to a multiple of four: 5 pixels take 15 bytes, and 15 + 3 = 18 is masked down to 16.
std::size_t RowBytesFor(int width) { return (std::size_t{3} * static_cast<std::size_t>(width) + 3) & ~std::size_t{3}; }
}  // namespace

StripLayout::StripLayout(int stripWidth, int width, int height, int overlap, LastStrip last)
    : stripWidth_(stripWidth),
      overlap_(overlap),
      last_(last),
      width_(width),
      height_(height),
      strips_(CountStrips(width, stripWidth, overlap, last)) {
  // A BMP file gives its size in 32 bits; the first strip is the widest.
  if (strips_ > 0 && height_ > 0 && FileBytesOf(0) > UINT32_MAX) {
    throw EOutOfResources("strips of " + std::to_string(WidthOf(0)) + " x " + std::to_string(height) +
                          " pixels would be larger than the 4 GiB a BMP file can hold");
  }
}

int StripLayout::CountStrips(int width, int stripWidth, int overlap, LastStrip last) {
  // Steps of the strips' start over the columns after the first overlap.
  const std::int64_t step = stripWidth - overlap;
  // At 0, for a picture no wider than the overlap, every rule but kDrop still gives one strip.
  // With 100 columns, strips of 30 and an overlap of 10, 90 / 20 gives 5 strips, but 4 for kDrop.
  const std::int64_t after = std::max<std::int64_t>(0, std::int64_t{width} - overlap);
  switch (last) {
    case LastStrip::kPad:
      // An exact fit still adds a strip: 90 columns in strips of 30 without overlap give 4, the
      // last all white.
      return static_cast<int>(after / step + 1);
    case LastStrip::kFit:
    case LastStrip::kKeep:
      return static_cast<int>(std::max<std::int64_t>(1, (after + step - 1) / step));
    case LastStrip::kDrop:
      return static_cast<int>(after / step);
  }
  return 0;
}

std::size_t StripLayout::TotalBytes() const {
  if (strips_ == 0) return 0;
  // Only the last strip can be narrower, so those before it count as strip 0.
  return FileBytesOf(0) * static_cast<std::size_t>(strips_ - 1) + FileBytesOf(strips_ - 1);
}

int StripLayout::WidthOf(int k) const {
  if (last_ != LastStrip::kKeep || k != strips_ - 1) return stripWidth_;
  // A picture without columns still gets one white strip of the full width.
  const int left = width_ - FirstColumn(k);
  return left > 0 && left < stripWidth_ ? left : stripWidth_;
}

int StripLayout::ColumnsOf(int k) const { return std::clamp(width_ - FirstColumn(k), 0, WidthOf(k)); }

int StripLayout::ColumnsLeftOut() const {
  if (strips_ == 0) return width_;
  return std::max(0, width_ - (FirstColumn(strips_ - 1) + WidthOf(strips_ - 1)));
}

std::size_t StripLayout::RowBytesOf(int k) const { return RowBytesFor(WidthOf(k)); }

std::size_t StripLayout::FileBytesOf(int k) const {
  return kBmp24HeaderSize + RowBytesOf(k) * static_cast<std::size_t>(height_);
}

std::size_t StripLayout::RowOffset(int k, int y) const {
  // Strips are stored bottom-up.
  return kBmp24HeaderSize + RowBytesOf(k) * static_cast<std::size_t>(height_ - 1 - y);
}

void StripLayout::WriteHeader(std::uint8_t* file, int k) const {
  WriteBmp24Header(file, static_cast<std::uint32_t>(WidthOf(k)), static_cast<std::uint32_t>(height_));
}

void StripLayout::FillRow(std::uint8_t* row, const std::uint8_t* bgr, int have, int k) const {
  const std::size_t pixelBytes = std::size_t{3} * static_cast<std::size_t>(WidthOf(k));
  const std::size_t bytes = std::size_t{3} * static_cast<std::size_t>(std::clamp(have, 0, WidthOf(k)));
  // With no pixels to copy, bgr is not touched and may be null.
  if (bytes > 0) std::memcpy(row, bgr, bytes);
  std::memset(row + bytes, kWhiteByte, pixelBytes - bytes);
  std::memset(row + pixelBytes, 0, RowBytesOf(k) - pixelBytes);
}

}  // namespace picture
