// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include <cstring>

#include "platform/image/BmpFormat.h"

namespace {

void Put16(std::uint8_t*& out, std::uint16_t value) {
  *out++ = static_cast<std::uint8_t>(value);
  *out++ = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t*& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) *out++ = static_cast<std::uint8_t>(value >> shift);
}

}  // namespace


void WriteBmp24Header(std::uint8_t* out, std::uint32_t width, std::uint32_t height) {
  constexpr std::uint32_t kInfoHeaderSize = 40;
  const std::uint32_t rowSize = (width * 3 + 3) / 4 * 4;
  const std::uint32_t imageSize = rowSize * height;  // callers keep it below 4 GiB
  // file header
  *out++ = 'B';
  *out++ = 'M';
  Put32(out, kBmp24HeaderSize + imageSize);  // file size
  Put16(out, 0);                             // reserved
  Put16(out, 0);                             // reserved
  Put32(out, kBmp24HeaderSize);              // offset of the pixel data
  // bitmap information header
  Put32(out, kInfoHeaderSize);  // header size
  Put32(out, width);            // width
  Put32(out, height);           // height, positive: rows run bottom-up
  Put16(out, 1);                // planes
  Put16(out, 24);               // bits per pixel
  Put32(out, 0);                // compression: none
  Put32(out, imageSize);        // size of the pixel data
  Put32(out, 0);                // horizontal resolution: not given
  Put32(out, 0);                // vertical resolution: not given
  Put32(out, 0);                // colours used: no colour table
  Put32(out, 0);                // important colours: all
}

std::vector<std::uint8_t> EncodeBmp24(const PixelBuffer& pixels) {
  if (pixels.Empty()) return {};
  const auto width = static_cast<std::uint32_t>(pixels.Width());
  const auto height = static_cast<std::uint32_t>(pixels.Height());
  const std::uint32_t rowSize = (width * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> file(kBmp24HeaderSize + std::size_t{rowSize} * height);
  WriteBmp24Header(file.data(), width, height);
  std::uint8_t* row = file.data() + kBmp24HeaderSize;
  for (int y = pixels.Height() - 1; y >= 0; --y, row += rowSize) {
    PixelsToBgr(pixels.Row(y), pixels.Width(), row);
    std::memset(row + 3 * width, 0, rowSize - width * 3);
  }
  return file;
}
