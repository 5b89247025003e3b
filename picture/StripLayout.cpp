// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "picture/StripLayout.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/image/BmpFormat.h"

namespace picture {

namespace {
constexpr std::uint8_t kWhiteByte = 0xFF;
}  // namespace

StripLayout::StripLayout(int stripWidth, int width, int height)
    : stripWidth_(stripWidth),
      width_(width),
      height_(height),
      strips_(width / stripWidth + 1),
      pixelBytes_(std::size_t{3} * static_cast<std::size_t>(stripWidth)),
      rowBytes_((pixelBytes_ + 3) & ~std::size_t{3}),
      fileBytes_(kBmp24HeaderSize + rowBytes_ * static_cast<std::size_t>(height)) {}

int StripLayout::ColumnsOf(int k) const { return std::clamp(width_ - k * stripWidth_, 0, stripWidth_); }

std::size_t StripLayout::RowOffset(int y) const {
  // Strips are stored bottom-up.
  return kBmp24HeaderSize + rowBytes_ * static_cast<std::size_t>(height_ - 1 - y);
}

void StripLayout::WriteHeader(std::uint8_t* file) const {
  WriteBmp24Header(file, static_cast<std::uint32_t>(stripWidth_), static_cast<std::uint32_t>(height_));
}

void StripLayout::FillRow(std::uint8_t* row, const std::uint8_t* bgr, int have) const {
  const std::size_t bytes = std::size_t{3} * static_cast<std::size_t>(std::clamp(have, 0, stripWidth_));
  if (bytes > 0) std::memcpy(row, bgr, bytes);
  std::memset(row + bytes, kWhiteByte, pixelBytes_ - bytes);
  std::memset(row + pixelBytes_, 0, rowBytes_ - pixelBytes_);
}

void StripLayout::FillWholeRows(std::uint8_t* row, std::size_t stride, const std::uint8_t* bgr, int count) const {
  const std::size_t padding = rowBytes_ - pixelBytes_;
  const auto fill = [&](auto bytes) {
    for (int j = 0; j < count; ++j, row += stride, bgr += bytes) {
      std::memcpy(row, bgr, bytes);
      if (padding > 0) std::memset(row + bytes, 0, padding);
    }
  };
  // The usual strip, 44 pixels, is copied as a block of known size, in
  // registers rather than through a call for each strip and row.
  if (pixelBytes_ == 3 * 44) {
    fill(std::integral_constant<std::size_t, 3 * 44>{});
  } else {
    fill(pixelBytes_);
  }
}

}  // namespace picture
