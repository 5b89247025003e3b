// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The window benchmarks' picture: a 24-bit BMP of 10000 x 6000 pixels whose
// content, never white, lies inside a white frame 100 pixels wide.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/image/BmpFormat.h"

namespace framed {

inline constexpr int kWidth = 10000;
inline constexpr int kHeight = 6000;
inline constexpr int kFrame = 100;

// Written a row at a time, so that making it does not count in memory figures.
// Without its frame it is the picture Clear Border leaves of it.
inline void Write(const std::string& path, bool withFrame = true) {
  const int frame = withFrame ? 0 : kFrame;  // rows and columns left out at each side
  PixelBuffer row(kWidth - 2 * frame, 1);
  std::vector<std::uint8_t> file = EncodeBmp24(row);  // its header, patched to the full height below
  const std::size_t rowBytes = file.size() - 54;
  const std::int32_t height = kHeight - 2 * frame;
  const auto imageBytes = static_cast<std::uint32_t>(rowBytes * static_cast<std::size_t>(height));
  const std::uint32_t fileSize = imageBytes + 54;
  std::memcpy(&file[2], &fileSize, 4);
  std::memcpy(&file[22], &height, 4);
  std::memcpy(&file[34], &imageBytes, 4);
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) throw std::runtime_error("cannot write " + path);
  std::fwrite(file.data(), 1, 54, out);
  for (int y = kHeight - 1 - frame; y >= frame; --y) {  // bottom-up
    const bool frameRow = y < kFrame || y >= kHeight - kFrame;
    for (int x = frame; x < kWidth - frame; ++x) {
      row.Row(0)[x - frame] = frameRow || x < kFrame || x >= kWidth - kFrame
                          ? kWhitePixel
                          : PixelFromRgb(static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x ^ y),
                                         static_cast<std::uint8_t>((y * 3) & 0x7F));
    }
    const std::vector<std::uint8_t> encoded = EncodeBmp24(row);
    std::fwrite(encoded.data() + 54, 1, rowBytes, out);
  }
  std::fclose(out);
}

}  // namespace framed
