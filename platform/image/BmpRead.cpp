// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Reading BMP files: the Windows headers from 40 to 124 bytes, the OS/2 ones,
// palettes of 1 to 8 bits, 16 and 32 bits with any colour masks, 24 bits,
// RLE4, RLE8 and OS/2 RLE24, and JPEG or PNG pictures held inside a BMP.
#include <QImage>
#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/image/BmpFormat.h"
#include "platform/system/FileIO.h"
#include "platform/image/EmbeddedPicture.h"
#include "platform/image/FormatError.h"

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kCoreHeaderSize = 12;  // OS/2 1.x: 16-bit sizes, 3-byte palette entries
constexpr std::size_t kInfoHeaderSize = 40;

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

// Headers are checked against the size a file had when opened.
constexpr const char* kShrunk = "the file became shorter while it was read";

// Large files are read in parts: the first part holds every header, mask and
// palette there can be; the rows follow in chunks that stay in a core's cache
// between reading and decoding; each thread takes a band of at least kBandBytes.
constexpr std::size_t kHeadBytes = std::size_t{64} << 10;
constexpr std::size_t kChunkBytes = std::size_t{512} << 10;
constexpr std::size_t kBandBytes = std::size_t{4} << 20;

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::string Hex(std::uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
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

bool IsRle(const BmpHeader& h) {
  return h.compression == kRle8 || h.compression == kRle4 || (h.os2 && h.compression == kOs2Rle24);
}
bool IsEmbedded(const BmpHeader& h) { return !h.os2 && (h.compression == kJpeg || h.compression == kPng); }
bool HasMasks(const BmpHeader& h) {
  return !h.os2 && (h.compression == kBitfields || h.compression == kAlphaBitfields);
}
std::int64_t Rows(const BmpHeader& h) { return h.height < 0 ? -h.height : h.height; }
std::int64_t RowBytes(const BmpHeader& h) { return (h.width * h.bitCount + 31) / 32 * 4; }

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

// Reads the file header, the information header and the colour masks from the
// first size bytes of a file of fileSize bytes; throws only where the file is
// too short to hold them or is no BMP at all.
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

bool BitDepthKnown(std::uint32_t bitCount) {
  return bitCount == 1 || bitCount == 2 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 ||
         bitCount == 32;
}

// The first rule the header breaks, checked before anything is allocated.
// Whether the pixels fit in memory is left to whoever holds them whole: a
// picture read a few rows at a time need not.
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

// Indices past the palette show black.
using Palette = std::array<Pixel, 256>;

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

// The image row that the file's row number fileRow holds.
int ImageRow(const BmpHeader& h, std::int64_t fileRow) {
  return static_cast<int>(h.height < 0 ? fileRow : h.height - 1 - fileRow);
}

// One colour channel of a masked pixel, widened or narrowed to 8 bits so that
// the channel's largest value gives 255.
class Channel {
 public:
  explicit Channel(std::uint32_t mask)
      : mask_(mask), shift_(mask == 0 ? 0 : std::countr_zero(mask)), bits_(std::popcount(mask)) {
    if (bits_ == 0 || bits_ > 16) return;
    table_.resize(std::size_t{1} << bits_);
    for (std::uint32_t v = 0; v < table_.size(); ++v) table_[v] = Scale(v);
  }
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (bits_ == 0) return 0;
    const std::uint32_t v = (pixel & mask_) >> shift_;
    return table_.empty() ? Scale(v) : table_[v];
  }

 private:
  std::uint8_t Scale(std::uint32_t v) const {
    const std::uint64_t max = (std::uint64_t{1} << bits_) - 1;
    return static_cast<std::uint8_t>((v * std::uint64_t{255} + max / 2) / max);
  }
  std::uint32_t mask_;
  int shift_;
  int bits_;
  std::vector<std::uint8_t> table_;
};

// Pixels of kBits bits packed in bytes: a constant width lets the divisions
// by the pixels a byte holds become shifts.
template <std::uint32_t kBits>
void DecodePackedRow(const std::uint8_t* in, std::uint32_t first, Pixel* row, int width, const Palette& palette) {
  constexpr std::uint32_t kPerByte = 8 / kBits;
  constexpr std::uint32_t kIndexMask = (1u << kBits) - 1;
  for (int x = 0; x < width; ++x) {
    const std::uint32_t pixel = first + static_cast<std::uint32_t>(x);
    const std::uint32_t shift = 8 - kBits * (pixel % kPerByte + 1);  // the leftmost pixel is in the high bits
    row[x] = palette[(in[pixel / kPerByte - first / kPerByte] >> shift) & kIndexMask];
  }
}

// Pixels first to first + width - 1 of a row; in points at the byte that holds pixel first.
void DecodeIndexedRow(const std::uint8_t* in, std::uint32_t first, Pixel* row, int width, std::uint32_t bits,
                      const Palette& palette) {
  switch (bits) {
    case 8:
      for (int x = 0; x < width; ++x) row[x] = palette[in[x]];
      break;
    case 4: DecodePackedRow<4>(in, first, row, width, palette); break;
    case 2: DecodePackedRow<2>(in, first, row, width, palette); break;
    default: DecodePackedRow<1>(in, first, row, width, palette); break;
  }
}

void Decode24Row(const std::uint8_t* in, Pixel* row, int width) {
  // Four-byte loads read one byte into the next pixel, so the last pixel is read on its own.
  for (int x = 0; x + 1 < width; ++x, in += 3) {
    std::uint32_t bgrx;
    std::memcpy(&bgrx, in, 4);
    row[x] = kOpaque | (__builtin_bswap32(bgrx) >> 8);
  }
  row[width - 1] = PixelFromRgb(in[2], in[1], in[0]);
}

// 32 bits with blue, green and red in the low three bytes.
void Decode32Row(const std::uint8_t* in, Pixel* row, int width) {
  for (int x = 0; x < width; ++x) {
    std::uint32_t bgra;
    std::memcpy(&bgra, in + 4 * x, 4);
    row[x] = kOpaque | (bgra & 0xFF) << 16 | (bgra & 0xFF00) | (bgra >> 16 & 0xFF);
  }
}

// Turns the uncompressed rows of a file into pixels, any band of rows at a
// time, from several threads at once.
class RowDecoder {
 public:
  // data holds the file from its start to at least the end of the palette.
  RowDecoder(const BmpHeader& h, const std::uint8_t* data) : h_(h) {
    if (h.bitCount <= 8) {
      kind_ = Kind::kIndexed;
      palette_ = ReadPalette(h, data);
    } else if (h.bitCount == 16) {
      kind_ = Kind::k16;
      // Without masks, 16 bits are 5-5-5.
      const std::array<std::uint32_t, 3> masks =
          HasMasks(h) ? h.masks : std::array<std::uint32_t, 3>{0x7C00, 0x03E0, 0x001F};
      // Every 16-bit value's colour, so that the row loop is one look-up a pixel.
      const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
      colours_.resize(65536);
      for (std::uint32_t v = 0; v < colours_.size(); ++v) colours_[v] = PixelFromRgb(red(v), green(v), blue(v));
    } else if (h.bitCount == 24) {
      kind_ = Kind::k24;
    } else if (!HasMasks(h) || h.masks == std::array<std::uint32_t, 3>{0xFF0000, 0xFF00, 0xFF}) {
      kind_ = Kind::k32;
    } else {
      kind_ = Kind::k32Masked;
      for (const std::uint32_t mask : h.masks) channels_.emplace_back(mask);
    }
  }

  // bytes holds the file's rows first to first + count - 1; the last row of
  // the file may lack its padding.
  void Decode(const std::uint8_t* bytes, std::int64_t first, std::int64_t count, PixelBuffer& out) const {
    const std::int64_t rowBytes = RowBytes(h_);
    for (std::int64_t r = 0; r < count; ++r) {
      DecodeSpan(bytes + r * rowBytes, 0, out.Width(), out.Row(ImageRow(h_, first + r)));
    }
  }

  // Pixels first to first + count - 1 of a row; in points at the byte that
  // holds pixel first.
  void DecodeSpan(const std::uint8_t* in, int first, int count, Pixel* row) const {
    switch (kind_) {
      case Kind::kIndexed:
        DecodeIndexedRow(in, static_cast<std::uint32_t>(first), row, count, h_.bitCount, palette_);
        break;
      case Kind::k16:
        for (int x = 0; x < count; ++x) row[x] = colours_[Get16(in + 2 * x)];
        break;
      case Kind::k24: Decode24Row(in, row, count); break;
      case Kind::k32: Decode32Row(in, row, count); break;
      case Kind::k32Masked:
        for (int x = 0; x < count; ++x) {
          const std::uint32_t v = Get32(in + 4 * x);
          row[x] = PixelFromRgb(channels_[0](v), channels_[1](v), channels_[2](v));
        }
        break;
    }
  }

  bool Bgr24() const { return kind_ == Kind::k24; }

 private:
  enum class Kind { kIndexed, k16, k24, k32, k32Masked };
  BmpHeader h_;
  Kind kind_;
  Palette palette_{};
  std::vector<Pixel> colours_;
  std::vector<Channel> channels_;  // red, green, blue
};

// Where an RLE stream's pixels go: pixels x to x + count - 1 of a row, by its
// number in the file (from the bottom). The stream only ever moves up the picture.
using RleSpanFunction = std::function<Pixel*(std::int64_t fileRow, std::int64_t x, std::int64_t count)>;

// The colour of pixels an RLE stream skips: palette colour 0, black for RLE24.
Pixel RleSkipped(const BmpHeader& h, const Palette& palette) {
  return h.compression == kRle8 || h.compression == kRle4 ? palette[0] : kBlack;
}

// An RLE stream's bytes: held in memory, or read through readAt a chunk at a
// time, so that a stream of any length takes a chunk of memory.
class RleBytes {
 public:
  RleBytes(const std::uint8_t* data, std::size_t size) : in_(data), end_(data + size) {}
  RleBytes(const ReadAtFunction& readAt, std::size_t from, std::size_t to)
      : readAt_(&readAt), next_(from), stop_(std::max(from, to)) {}

  // The next n bytes, n at most a literal run's; throws where the stream ends first.
  const std::uint8_t* Take(std::size_t n) {
    if (static_cast<std::size_t>(end_ - in_) < n && !Refill(n)) {
      throw FormatError("the file ends inside the RLE pixel data");
    }
    const std::uint8_t* at = in_;
    in_ += n;
    return at;
  }

 private:
  // Reads the next chunk after the bytes not yet taken; false when fewer
  // than n bytes are left.
  bool Refill(std::size_t n) {
    if (!readAt_) return false;
    const auto kept = static_cast<std::size_t>(end_ - in_);
    if (chunk_.empty()) chunk_.resize(kChunkBytes);
    if (kept) std::memmove(chunk_.data(), in_, kept);
    const std::size_t got = (*readAt_)(next_, chunk_.data() + kept, std::min(chunk_.size() - kept, stop_ - next_));
    next_ += got;
    in_ = chunk_.data();
    end_ = in_ + kept + got;
    return kept + got >= n;
  }

  const std::uint8_t* in_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  const ReadAtFunction* readAt_ = nullptr;
  std::size_t next_ = 0;  // where the file's next chunk starts
  std::size_t stop_ = 0;
  FileBytes chunk_;
};

// RLE4, RLE8 and RLE24 streams: runs of one value, and escapes for the end of
// a line, the end of the picture, a move, and a run of literal pixels. Rows
// start out in the skipped colour.
class RleDecoder {
 public:
  RleDecoder(const BmpHeader& h, const Palette& palette, RleSpanFunction spanAt)
      : h_(h), palette_(palette), spanAt_(std::move(spanAt)), width_(h.width), rows_(Rows(h)) {}

  void Run(RleBytes& input) {
    input_ = &input;
    while (row_ < rows_) {
      const std::uint8_t count = Byte();
      const std::uint8_t value = Byte();
      if (count > 0) {
        Repeat(count, value);
        continue;
      }
      switch (value) {
        case 0:  // end of line
          x_ = 0;
          ++row_;
          break;
        case 1:  // end of picture
          return;
        case 2: {  // move right and up
          const std::uint8_t dx = Byte();
          const std::uint8_t dy = Byte();
          x_ += dx;
          row_ += dy;
          if (x_ > width_ || row_ > rows_ || (row_ == rows_ && x_ > 0)) {
            throw FormatError("an RLE move goes past the edge of the picture");
          }
          break;
        }
        default: Literal(value); break;
      }
    }
  }

 private:
  std::uint8_t Byte() { return *input_->Take(1); }

  Pixel* Span(std::int64_t count) {
    if (row_ >= rows_ || x_ + count > width_) throw FormatError("an RLE run goes past the end of a row");
    Pixel* span = spanAt_(row_, x_, count);
    x_ += count;
    return span;
  }

  void Repeat(std::uint8_t count, std::uint8_t value) {
    if (h_.compression == kRle8) {
      std::fill_n(Span(count), count, palette_[value]);
    } else if (h_.compression == kRle4) {
      const Pixel colours[2] = {palette_[value >> 4], palette_[value & 0xF]};
      Pixel* span = Span(count);
      for (int i = 0; i < count; ++i) span[i] = colours[i & 1];
    } else {  // RLE24: the count is followed by a whole blue, green, red pixel
      const std::uint8_t green = Byte();
      const std::uint8_t red = Byte();
      std::fill_n(Span(count), count, PixelFromRgb(red, green, value));
    }
  }

  void Literal(std::uint8_t count) {
    // Literal runs are padded to a whole number of 16-bit words.
    const std::size_t bytes = h_.compression == kRle8   ? count
                              : h_.compression == kRle4 ? (count + 1u) / 2
                                                        : 3u * count;
    const std::uint8_t* in = input_->Take((bytes + 1) / 2 * 2);
    Pixel* span = Span(count);
    for (int i = 0; i < count; ++i) {
      if (h_.compression == kRle8) {
        span[i] = palette_[in[i]];
      } else if (h_.compression == kRle4) {
        span[i] = palette_[(i & 1) ? in[i / 2] & 0xF : in[i / 2] >> 4];
      } else {
        span[i] = PixelFromRgb(in[3 * i + 2], in[3 * i + 1], in[3 * i]);
      }
    }
  }

  const BmpHeader& h_;
  const Palette& palette_;
  const RleSpanFunction spanAt_;
  const std::int64_t width_;
  const std::int64_t rows_;
  std::int64_t x_ = 0;
  std::int64_t row_ = 0;  // counted from the bottom
  RleBytes* input_ = nullptr;
};

// Decodes an RLE stream a row at a time, handing over each finished row, or
// run of rows alike, to done(fileRow, count, pixels): a picture of any size
// takes one row of memory. head holds the headers and the palette.
void DecodeRleRows(const BmpHeader& h, const std::uint8_t* head, RleBytes& input,
                   const std::function<void(std::int64_t fileRow, std::int64_t count, const Pixel* pixels)>& done) {
  const Palette palette = ReadPalette(h, head);
  const Pixel skipped = RleSkipped(h, palette);
  std::vector<Pixel> row(static_cast<std::size_t>(h.width), skipped);
  std::int64_t current = 0;  // the row in hand
  // The columns written in it since it was last all skipped colour: clearing
  // only those keeps the work in proportion to the file, not to the picture.
  std::int64_t writtenFrom = h.width;
  std::int64_t writtenTo = 0;
  const auto handOverTo = [&](std::int64_t fileRow) {
    if (current < fileRow && writtenFrom < writtenTo) {
      done(current++, 1, row.data());
      std::fill(row.begin() + writtenFrom, row.begin() + writtenTo, skipped);
      writtenFrom = h.width;
      writtenTo = 0;
    }
    if (current < fileRow) done(current, fileRow - current, row.data());
    current = std::max(current, fileRow);
  };
  RleDecoder(h, palette, [&](std::int64_t fileRow, std::int64_t x, std::int64_t count) {
    handOverTo(fileRow);
    writtenFrom = std::min(writtenFrom, x);
    writtenTo = std::max(writtenTo, x + count);
    return row.data() + x;
  }).Run(input);
  handOverTo(Rows(h));
}

// A JPEG or PNG file held whole inside the BMP, meant for printers.
PixelBuffer DecodeEmbedded(const BmpHeader& h, const std::uint8_t* data) {
  const char* format = h.compression == kJpeg ? "JPEG" : "PNG";
  std::size_t length = h.fileSize - h.dataOffset;
  if (h.imageSize != 0 && h.imageSize < length) length = h.imageSize;
  const QImage image = ReadEmbeddedPicture(data + h.dataOffset, length, format,
                                           std::string("the embedded ") + format + " picture");
  if (!PixelBuffer::SizeAllowed(image.width(), image.height())) {
    throw FormatError("the embedded picture of " + std::to_string(image.width()) + " x " +
                      std::to_string(image.height()) + " pixels is larger than Velmora can hold");
  }
  const QImage rgb = image.convertToFormat(QImage::Format_RGBX8888);
  PixelBuffer out(rgb.width(), rgb.height());
  for (int y = 0; y < rgb.height(); ++y) {
    std::memcpy(out.Row(y), rgb.constScanLine(y), static_cast<std::size_t>(rgb.width()) * sizeof(Pixel));
  }
  return out;
}

// Pixels the runs skip keep the colour RleSkipped gives.
void DecodeRleInto(const BmpHeader& h, const std::uint8_t* head, RleBytes& input, PixelBuffer& out) {
  const Palette palette = ReadPalette(h, head);
  out.Fill(RleSkipped(h, palette));
  RleDecoder(h, palette, [&](std::int64_t fileRow, std::int64_t x, std::int64_t) { return out.Row(ImageRow(h, fileRow)) + x; })
      .Run(input);
}

// A bitmap holding a JPEG or PNG, read whole: rare and mostly small. Beyond
// 1 GiB such a file is damaged or a bomb.
FileBytes ReadEmbeddingFile(std::size_t fileSize, const ReadAtFunction& readAt) {
  constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
  if (fileSize > kMaxBytes) {
    throw FormatError("a bitmap holding a JPEG or PNG picture of " + std::to_string(fileSize >> 20) +
                      " MiB is larger than Velmora reads (" + std::to_string(kMaxBytes >> 20) + " MiB)");
  }
  FileBytes bytes(fileSize);
  bytes.resize(readAt(0, bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace

PixelBuffer DecodeBmp(const std::uint8_t* data, std::size_t size) {
  const BmpHeader h = ParseHeader(data, size, size);
  if (const auto broken = FirstBrokenRule(h)) throw FormatError(*broken);
  if (IsEmbedded(h)) return DecodeEmbedded(h, data);

  PixelBuffer out(static_cast<int>(h.width), static_cast<int>(Rows(h)));
  const std::uint8_t* pixels = data + h.dataOffset;
  if (IsRle(h)) {
    RleBytes input(pixels, size - h.dataOffset);
    DecodeRleInto(h, data, input, out);
  } else {
    RowDecoder(h, data).Decode(pixels, 0, Rows(h), out);
  }
  return out;
}

PixelBuffer ReadBmp(std::size_t fileSize, const ReadAtFunction& readAt) {
  FileBytes head(std::min(fileSize, kHeadBytes));
  head.resize(readAt(0, head.data(), head.size()));
  if (head.size() < kHeadBytes) return DecodeBmp(head.data(), head.size());  // the whole file
  const BmpHeader h = ParseHeader(head.data(), head.size(), fileSize);
  if (const auto broken = FirstBrokenRule(h)) throw FormatError(*broken);
  if (IsEmbedded(h)) {
    const FileBytes bytes = ReadEmbeddingFile(fileSize, readAt);
    return DecodeBmp(bytes.data(), bytes.size());
  }

  PixelBuffer out(static_cast<int>(h.width), static_cast<int>(Rows(h)));
  if (IsRle(h)) {
    // The runs are read a chunk at a time: only the pixels need the memory.
    RleBytes input(readAt, h.dataOffset, fileSize);
    DecodeRleInto(h, head.data(), input, out);
    return out;
  }
  const RowDecoder decoder(h, head.data());
  const std::int64_t rowBytes = RowBytes(h);
  const std::int64_t rows = Rows(h);
  // Reads and decodes the file's rows first to end - 1, a cache-sized chunk at a time.
  const auto band = [&](std::int64_t first, std::int64_t end) {
    const std::int64_t chunkRows = std::max<std::int64_t>(1, static_cast<std::int64_t>(kChunkBytes) / rowBytes);
    FileBytes chunk(static_cast<std::size_t>(std::min(chunkRows, end - first) * rowBytes));
    for (std::int64_t r = first; r < end; r += chunkRows) {
      const std::int64_t count = std::min(chunkRows, end - r);
      const std::int64_t lastRow = r + count == rows ? (h.width * h.bitCount + 7) / 8 : rowBytes;
      const auto needed = static_cast<std::size_t>((count - 1) * rowBytes + lastRow);
      if (readAt(h.dataOffset + static_cast<std::size_t>(r * rowBytes), chunk.data(), needed) < needed) {
        throw FormatError("the file ends inside the pixel data");  // it shrank since it was opened
      }
      decoder.Decode(chunk.data(), r, count, out);
    }
  };

  // Bands of rows on every core; small pictures are not worth a thread.
  const std::int64_t bands = std::clamp<std::int64_t>(
      rows * rowBytes / static_cast<std::int64_t>(kBandBytes), 1,
      std::min<std::int64_t>(rows, std::max(1u, std::thread::hardware_concurrency())));
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(bands));
  const auto runBand = [&](std::int64_t i) {
    try {
      band(rows * i / bands, rows * (i + 1) / bands);
    } catch (...) {
      errors[static_cast<std::size_t>(i)] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> workers;
    for (std::int64_t i = 1; i < bands; ++i) {
      try {
        workers.emplace_back(runBand, i);
      } catch (const std::system_error&) {
        runBand(i);  // no thread to be had: this one does the band
      }
    }
    runBand(0);
  }  // the workers are joined here
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  return out;
}

struct BmpRowReader::Layout {
  BmpHeader header;
  RowDecoder decoder;
};

std::unique_ptr<BmpRowReader> BmpRowReader::Open(std::size_t fileSize, ReadAtFunction readAt) {
  FileBytes head(std::min(fileSize, kHeadBytes));
  head.resize(readAt(0, head.data(), head.size()));
  const BmpHeader h = ParseHeader(head.data(), head.size(), fileSize);
  if (IsEmbedded(h) || IsRle(h)) return nullptr;
  if (const auto broken = FirstBrokenRule(h)) throw FormatError(*broken);
  if (head.size() < std::min(fileSize, kHeadBytes)) throw FormatError(kShrunk);
  // The palette lies inside the head: the largest header, masks and palette take less.
  return std::unique_ptr<BmpRowReader>(new BmpRowReader(std::unique_ptr<Layout>(new Layout{h, RowDecoder(h, head.data())}),
                                                        std::move(readAt)));
}

BmpRowReader::BmpRowReader(std::unique_ptr<Layout> layout, ReadAtFunction readAt)
    : layout_(std::move(layout)), readAt_(std::move(readAt)) {}

BmpRowReader::~BmpRowReader() = default;

int BmpRowReader::Width() const { return static_cast<int>(layout_->header.width); }
int BmpRowReader::Height() const { return static_cast<int>(Rows(layout_->header)); }
bool BmpRowReader::TopDown() const { return layout_->header.height < 0; }
bool BmpRowReader::Bgr24() const { return layout_->decoder.Bgr24(); }

const std::uint8_t* BmpRowReader::ReadSpan(int y, int first, int count, FileBytes& buffer) const {
  return ReadSpans(y, 1, first, count, buffer);
}

const std::uint8_t* BmpRowReader::ReadSpans(int y, int rows, int first, int count, FileBytes& buffer) const {
  const BmpHeader& h = layout_->header;
  const std::int64_t fileRow = h.height < 0 ? y : h.height - 1 - y;
  const std::int64_t start = std::int64_t{first} * h.bitCount / 8;
  const std::int64_t end = (std::int64_t{first} + count) * h.bitCount + 7;
  const auto size = static_cast<std::size_t>((rows - 1) * RowBytes(h) + end / 8 - start);
  if (buffer.size() < size) buffer.resize(size);
  const auto offset = static_cast<std::size_t>(h.dataOffset + fileRow * RowBytes(h) + start);
  if (readAt_(offset, buffer.data(), size) < size) throw FormatError(kShrunk);
  return buffer.data();
}

std::size_t BmpRowReader::FileRowBytes() const { return static_cast<std::size_t>(RowBytes(layout_->header)); }

void BmpRowReader::Decode(const std::uint8_t* span, int first, int count, Pixel* out) const {
  layout_->decoder.DecodeSpan(span, first, count, out);
}

namespace {

// Picture coordinate of a preview's pixel i of count: the middle of its span.
int Sampled(int i, int count, int size) {
  return static_cast<int>((2 * std::int64_t{i} + 1) * size / (2 * std::int64_t{count}));
}

}  // namespace

BmpPreview ReadBmpPreview(std::size_t fileSize, const ReadAtFunction& readAt, int maxWidth, int maxHeight) {
  BmpPreview preview;
  if (fileSize == 0) return preview;
  // The preview's size for a picture of width x height; false when it has no pixels.
  const auto start = [&](std::int64_t width, std::int64_t height) {
    preview.width = static_cast<int>(width);
    preview.height = static_cast<int>(height);
    if (width <= 0 || height <= 0) return false;
    const double scale = std::min({1.0, double(maxWidth) / double(width), double(maxHeight) / double(height)});
    preview.pixels = PixelBuffer(std::max(1, int(double(width) * scale)), std::max(1, int(double(height) * scale)));
    return true;
  };
  // Fills preview row y from a row of the picture.
  const auto sample = [&](int y, const Pixel* row) {
    Pixel* out = preview.pixels.Row(y);
    const int width = preview.pixels.Width();
    for (int x = 0; x < width; ++x) out[x] = row[Sampled(x, width, preview.width)];
  };

  if (const std::unique_ptr<BmpRowReader> rows = BmpRowReader::Open(fileSize, readAt)) {
    // Stored row by row: only the rows shown are read.
    if (!start(rows->Width(), rows->Height())) return preview;
    FileBytes span;
    std::vector<Pixel> decoded(static_cast<std::size_t>(preview.width));
    for (int y = 0; y < preview.pixels.Height(); ++y) {
      const int pictureRow = Sampled(y, preview.pixels.Height(), preview.height);
      rows->Decode(rows->ReadSpan(pictureRow, 0, preview.width, span), 0, preview.width, decoded.data());
      sample(y, decoded.data());
    }
    return preview;
  }

  FileBytes head(std::min(fileSize, kHeadBytes));
  head.resize(readAt(0, head.data(), head.size()));
  const BmpHeader h = ParseHeader(head.data(), head.size(), fileSize);
  if (IsRle(h)) {
    // Decoded a row at a time as the file is read, keeping the rows shown:
    // a small file can hold a picture far larger than memory, and a large
    // one is never held whole.
    if (const auto broken = FirstBrokenRule(h)) throw FormatError(*broken);
    if (head.size() < std::min(fileSize, kHeadBytes)) throw FormatError(kShrunk);
    if (!start(h.width, Rows(h))) return preview;
    // The rows come bottom first, so the preview fills from its last row up.
    int y = preview.pixels.Height() - 1;
    RleBytes input(readAt, h.dataOffset, fileSize);
    DecodeRleRows(h, head.data(), input, [&](std::int64_t fileRow, std::int64_t count, const Pixel* row) {
      const std::int64_t top = ImageRow(h, fileRow + count - 1);
      for (; y >= 0 && Sampled(y, preview.pixels.Height(), preview.height) >= top; --y) sample(y, row);
    });
    return preview;
  }
  // An embedded JPEG or PNG: decoded whole.
  const FileBytes bytes = ReadEmbeddingFile(fileSize, readAt);
  const PixelBuffer whole = DecodeBmp(bytes.data(), bytes.size());
  if (!start(whole.Width(), whole.Height())) return preview;
  for (int y = 0; y < preview.pixels.Height(); ++y) sample(y, whole.Row(Sampled(y, preview.pixels.Height(), preview.height)));
  return preview;
}
