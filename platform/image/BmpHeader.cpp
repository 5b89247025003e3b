// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Reading a BMP file's headers and colour masks, and checking them before
// anything is allocated; reading its palette.
#include "platform/image/BmpHeader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <optional>
#include <string>

#include "platform/image/FormatError.h"

namespace bmp_read {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kCoreHeaderSize = 12;  // OS/2 1.x: 16-bit sizes, 3-byte palette entries
constexpr std::size_t kInfoHeaderSize = 40;

std::string Hex(std::uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
}

// The palette entries that are read: the colours the header declares, no more
// than the bit depth can index, and no more than fit before the pixel data
// (files with short palettes say so only through the pixel data offset).
std::size_t PaletteEntries(const BmpHeader& h) {
  if (h.bitCount > 8) return 0;
  const std::size_t indexable = std::size_t{1} << h.bitCount;
  std::size_t count = h.coloursUsed != 0 ? std::min<std::size_t>(h.coloursUsed, indexable) : indexable;
  if (h.dataOffset > h.paletteStart) count = std::min(count, (h.dataOffset - h.paletteStart) / h.paletteEntrySize);
  return count;
}

bool BitDepthKnown(std::uint32_t bitCount) {
  return bitCount == 1 || bitCount == 2 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 ||
         bitCount == 32;
}

}  // namespace

BmpHeader ParseHeader(const std::uint8_t* data, std::size_t size, std::size_t fileSize) {
  if (size < kFileHeaderSize + 4) throw FormatError("the file is too short to be a BMP file");
  if (data[0] != 'B' || data[1] != 'M') throw FormatError("the file does not start with \"BM\"");
  BmpHeader h;
  h.fileSize = fileSize;
  h.dataOffset = Get32(data + 10);
  h.headerSize = Get32(data + 14);
  static constexpr std::uint32_t kKnownSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
  if (std::find(std::begin(kKnownSizes), std::end(kKnownSizes), h.headerSize) == std::end(kKnownSizes)) {
    throw FormatError("header size " + std::to_string(h.headerSize) + " is not a BMP header size");
  }
  if (size < kFileHeaderSize + h.headerSize) throw FormatError("the file ends inside the header");
  const std::uint8_t* info = data + kFileHeaderSize;
  h.paletteStart = kFileHeaderSize + h.headerSize;
  if (h.headerSize == kCoreHeaderSize) {
    h.os2 = true;
    h.width = Get16(info + 4);
    h.height = Get16(info + 6);
    h.planes = Get16(info + 8);
    h.bitCount = Get16(info + 10);
    h.paletteEntrySize = 3;
    return h;
  }
  // OS/2 2.x headers are 16 to 64 bytes; their first 40 bytes read as a Windows header.
  h.os2 = h.headerSize == 16 || h.headerSize == 64;
  h.width = static_cast<std::int32_t>(Get32(info + 4));
  h.height = static_cast<std::int32_t>(Get32(info + 8));
  h.planes = Get16(info + 12);
  h.bitCount = Get16(info + 14);
  if (h.headerSize >= kInfoHeaderSize) {
    h.compression = Get32(info + 16);
    h.imageSize = Get32(info + 20);
    h.coloursUsed = Get32(info + 32);
  }
  if (HasMasks(h)) {
    // Headers of 52 bytes and more hold the masks; after a 40-byte header they follow it.
    const std::size_t maskBytes = h.compression == kAlphaBitfields ? 16 : 12;
    const std::uint8_t* masks = info + kInfoHeaderSize;
    if (h.headerSize == kInfoHeaderSize) {
      if (size < h.paletteStart + maskBytes) throw FormatError("the file ends inside the colour masks");
      h.paletteStart += maskBytes;
    }
    for (std::size_t i = 0; i < 3; ++i) h.masks[i] = Get32(masks + 4 * i);
  }
  return h;
}

std::optional<std::string> FirstBrokenRule(const BmpHeader& h) {
  const std::string bits = std::to_string(h.bitCount);
  if (h.width <= 0) return "width " + std::to_string(h.width) + " is not a valid size";
  if (h.height == 0) return "height 0 is not a valid size";
  if (h.planes != 1) return "the number of planes is " + std::to_string(h.planes) + ", not 1";
  if (h.os2 && h.compression == kOs2Huffman) return "Huffman-compressed OS/2 bitmaps are not supported";
  if (IsEmbedded(h)) {
    if (h.dataOffset >= h.fileSize) return "the embedded picture starts past the end of the file";
    return std::nullopt;  // its own decoder checks the rest
  }
  if (h.bitCount == 64) return "64-bit BMP files are not supported";
  if (!BitDepthKnown(h.bitCount)) return "bit count " + bits + " is not a BMP bit depth";
  switch (h.compression) {
    case kRgb: break;
    case kRle8:
      if (h.bitCount != 8) return "RLE8 compression needs 8 bits per pixel, not " + bits;
      break;
    case kRle4:
      if (h.bitCount != 4) return "RLE4 compression needs 4 bits per pixel, not " + bits;
      break;
    case kBitfields:  // for OS/2 headers, Huffman: refused above
    case kAlphaBitfields:
      if (h.os2) return "compression " + std::to_string(h.compression) + " is not an OS/2 bitmap compression";
      if (h.bitCount != 16 && h.bitCount != 32) return "colour masks need 16 or 32 bits per pixel, not " + bits;
      break;
    case kOs2Rle24:  // for Windows headers, JPEG: checked above
      if (h.bitCount != 24) return "RLE24 compression needs 24 bits per pixel, not " + bits;
      break;
    default: return "compression " + std::to_string(h.compression) + " is not a BMP compression";
  }
  if (h.height < 0 && IsRle(h)) return "RLE-compressed bitmaps cannot run top-down";
  // Beyond these sides a file is a decompression bomb or damaged.
  if (h.width > PixelBuffer::kMaxSide || Rows(h) > PixelBuffer::kMaxSide) return PixelBuffer::SizeRefusal(h.width, Rows(h));
  if (HasMasks(h)) {
    static const char* const kNames[] = {"red", "green", "blue"};
    for (std::size_t i = 0; i < 3; ++i) {
      const std::uint32_t mask = h.masks[i];
      if (h.bitCount == 16 && mask > 0xFFFF) {
        return std::string("the ") + kNames[i] + " mask " + Hex(mask) + " has bits beyond a 16-bit pixel";
      }
      // One run of bits, so that a channel reads as one number.
      const std::uint32_t shifted = mask >> std::countr_zero(mask | 0x80000000u);
      if ((shifted & (shifted + 1)) != 0) {
        return std::string("the ") + kNames[i] + " mask " + Hex(mask) + " is not one run of bits";
      }
    }
  }
  // A byte indexes at most 256 colours; a larger count is damage.
  if (h.bitCount <= 8 && h.coloursUsed > 256) {
    return "a palette of " + std::to_string(h.coloursUsed) + " colours is more than 256";
  }
  if (h.dataOffset < h.paletteStart) {
    return "the pixel data offset " + std::to_string(h.dataOffset) + " points inside the header";
  }
  if (h.paletteStart + PaletteEntries(h) * h.paletteEntrySize > h.fileSize) return "the file ends inside the palette";
  if (h.dataOffset >= h.fileSize) {
    return "the pixel data offset " + std::to_string(h.dataOffset) + " is past the end of the file";
  }
  if (!IsRle(h)) {
    // The last row may lack its padding: some writers leave it out.
    const std::int64_t needed = RowBytes(h) * (Rows(h) - 1) + (h.width * h.bitCount + 7) / 8;
    if (needed > static_cast<std::int64_t>(h.fileSize - h.dataOffset)) return "the file ends inside the pixel data";
  }
  return std::nullopt;
}

Palette ReadPalette(const BmpHeader& h, const std::uint8_t* data) {
  Palette palette;
  palette.fill(kBlack);
  const std::uint8_t* entry = data + h.paletteStart;
  const std::size_t count = PaletteEntries(h);
  for (std::size_t i = 0; i < count; ++i, entry += h.paletteEntrySize) {
    palette[i] = PixelFromRgb(entry[2], entry[1], entry[0]);
  }
  return palette;
}

}  // namespace bmp_read
