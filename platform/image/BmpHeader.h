// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// What the parts of the BMP reader share: a file's headers as read, the
// checks on them, its palette, and the sizes of the reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/image/PixelBuffer.h"

namespace bmp_read {

// Compression codes of the information header.
constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitfields = 3;
constexpr std::uint32_t kJpeg = 4;
constexpr std::uint32_t kPng = 5;
constexpr std::uint32_t kAlphaBitfields = 6;
// OS/2 2.x headers give 3 and 4 other meanings.
constexpr std::uint32_t kOs2Huffman = 3;
constexpr std::uint32_t kOs2Rle24 = 4;

constexpr Pixel kBlack = PixelFromRgb(0, 0, 0);

// Large files are read in parts: the first part holds every header, mask and
// palette there can be; the rows follow in chunks that stay in a core's cache
// between reading and decoding; each thread takes a band of at least kBandBytes.
constexpr std::size_t kHeadBytes = std::size_t{64} << 10;
constexpr std::size_t kChunkBytes = std::size_t{512} << 10;
constexpr std::size_t kBandBytes = std::size_t{4} << 20;

inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

struct BmpHeader {
  std::uint32_t dataOffset = 0;  // where the pixel data starts in the file
  std::uint32_t headerSize = 0;
  bool os2 = false;  // an OS/2 header, whose compression codes 3 and 4 differ
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative when the rows run top-down
  std::uint32_t planes = 0;
  std::uint32_t bitCount = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t imageSize = 0;
  std::uint32_t coloursUsed = 0;
  std::array<std::uint32_t, 3> masks{};  // red, green, blue
  std::size_t paletteStart = 0;          // the end of the headers and masks
  std::size_t paletteEntrySize = 4;
  std::size_t fileSize = 0;
};

inline bool IsRle(const BmpHeader& h) {
  return h.compression == kRle8 || h.compression == kRle4 || (h.os2 && h.compression == kOs2Rle24);
}
inline bool IsEmbedded(const BmpHeader& h) { return !h.os2 && (h.compression == kJpeg || h.compression == kPng); }
inline bool HasMasks(const BmpHeader& h) {
  return !h.os2 && (h.compression == kBitfields || h.compression == kAlphaBitfields);
}
inline std::int64_t Rows(const BmpHeader& h) { return h.height < 0 ? -h.height : h.height; }
inline std::int64_t RowBytes(const BmpHeader& h) { return (h.width * h.bitCount + 31) / 32 * 4; }

// Reads the file header, the information header and the colour masks from the
// first size bytes of a file of fileSize bytes; throws only where the file is
// too short to hold them or is no BMP at all.
BmpHeader ParseHeader(const std::uint8_t* data, std::size_t size, std::size_t fileSize);

// The first rule the header breaks, checked before anything is allocated.
// Whether the pixels fit in memory is left to whoever holds them whole: a
// picture read a few rows at a time need not.
std::optional<std::string> FirstBrokenRule(const BmpHeader& h);

// Indices past the palette show black.
using Palette = std::array<Pixel, 256>;

Palette ReadPalette(const BmpHeader& h, const std::uint8_t* data);

// The image row that the file's row number fileRow holds.
inline int ImageRow(const BmpHeader& h, std::int64_t fileRow) {
  return static_cast<int>(h.height < 0 ? fileRow : h.height - 1 - fileRow);
}

}  // namespace bmp_read
