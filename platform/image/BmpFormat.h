// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The Windows BMP file format: reading every variant a Windows program reads,
// and writing 24-bit files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/image/PixelBuffer.h"
#include "platform/system/FileIO.h"

// Decodes a BMP file held in memory. Throws FormatError naming the first rule
// the file breaks. Alpha channels are not kept: pixels are opaque.
PixelBuffer DecodeBmp(const std::uint8_t* data, std::size_t size);

// Reads up to size bytes from offset of a file into buffer, returning how
// many it read: fewer only where the file ends. Called from several threads.
using ReadAtFunction = std::function<std::size_t(std::size_t offset, std::uint8_t* buffer, std::size_t size)>;

// Decodes a BMP file of fileSize bytes as DecodeBmp does, reading it through
// readAt. Uncompressed rows are read a band at a time, a band on each core,
// so that a large file is never held whole.
PixelBuffer ReadBmp(std::size_t fileSize, const ReadAtFunction& readAt);
// The width ReadBmp gives the picture, from the headers in the file's first
// 64 KiB alone (an embedded JPEG's or PNG's own among them); nothing where
// they do not hold it. Throws FormatError as ReadBmp does for headers
// that break a rule.
std::optional<int> BmpWidth(std::size_t fileSize, const ReadAtFunction& readAt);

// The uncompressed rows of a BMP file, read a span of a row at a time, for
// pictures that need not be held whole however large they are. It applies the
// checks and the pixel conversion ReadBmp does, so its pixels are ReadBmp's.
// Why a read of a file's rows failed where the file ends before they do.
inline constexpr const char* kFileShrunk = "the file became shorter while it was read";

class BmpRowReader {
 public:
  // Reads and checks the headers through readAt, which must stay usable.
  // Returns null for files whose pixels are not stored row by row (RLE, an
  // embedded JPEG or PNG). Throws FormatError as DecodeBmp does, except that
  // the picture may hold more pixels than a PixelBuffer does.
  static std::unique_ptr<BmpRowReader> Open(std::size_t fileSize, ReadAtFunction readAt);
  ~BmpRowReader();
  BmpRowReader(const BmpRowReader&) = delete;
  BmpRowReader& operator=(const BmpRowReader&) = delete;

  int Width() const;
  int Height() const;
  // Whether the file stores the top row first.
  bool TopDown() const;
  // Whether a span's bytes are already blue, green, red, as a 24-bit BMP stores them.
  bool Bgr24() const;

  // Reads the bytes of pixels first to first + count - 1 of picture row y
  // (0 is the top) into buffer, growing it as needed; returns where they start.
  // Throws FormatError when the file has become shorter. Safe to call from
  // several threads with their own buffers.
  const std::uint8_t* ReadSpan(int y, int first, int count, FileBytes& buffer) const;
  // The same span of rows rows in one read: from picture row y on, in the
  // order the file stores them (down the picture for top-down files, up it
  // for bottom-up ones). The span of the j-th starts j * FileRowBytes() past
  // the result. The bytes between spans are read too, so this pays where
  // rows are short and a read per row would cost more than they do.
  const std::uint8_t* ReadSpans(int y, int rows, int first, int count, FileBytes& buffer) const;
  // The bytes of a row in the file, padding included.
  std::size_t FileRowBytes() const;
  // Where in the file the span from pixel `first` of picture row y starts,
  // as ReadSpans reads it; the rows lie inside the file's size when opened.
  std::size_t SpanOffset(int y, int first) const;
  // The pixels of such a span.
  void Decode(const std::uint8_t* span, int first, int count, Pixel* out) const;

 private:
  struct Layout;
  BmpRowReader(std::unique_ptr<Layout> layout, ReadAtFunction readAt);

  std::unique_ptr<Layout> layout_;
  ReadAtFunction readAt_;
};

// An uncompressed bottom-up 24-bit BMP file: its headers, then rows of blue,
// green, red bytes, each padded to a multiple of 4 bytes.
inline constexpr std::uint32_t kBmp24HeaderSize = 54;
void WriteBmp24Header(std::uint8_t* out, std::uint32_t width, std::uint32_t height);
// Stores count pixels as 3 * count bytes, four at a time in three words: it
// is called for every row of every strip, so it is inline and cheap to call.
inline void PixelsToBgr(const Pixel* in, int count, std::uint8_t* out) {
  int x = 0;
  for (; x + 4 <= count; x += 4, in += 4, out += 12) {
    const std::uint32_t t0 = __builtin_bswap32(in[0]) >> 8;
    const std::uint32_t t1 = __builtin_bswap32(in[1]) >> 8;
    const std::uint32_t t2 = __builtin_bswap32(in[2]) >> 8;
    const std::uint32_t t3 = __builtin_bswap32(in[3]) >> 8;
    const std::uint32_t words[3] = {t0 | t1 << 24, t1 >> 8 | t2 << 16, t2 >> 16 | t3 << 8};
    std::memcpy(out, words, sizeof words);
  }
  for (; x < count; ++x, ++in, out += 3) {
    out[0] = static_cast<std::uint8_t>(*in >> 16);  // blue
    out[1] = static_cast<std::uint8_t>(*in >> 8);   // green
    out[2] = static_cast<std::uint8_t>(*in);        // red
  }
}

// A BMP file's picture scaled down to fit maxWidth x maxHeight (never up),
// each pixel the nearest of the picture's, with the picture's own size. Of an
// uncompressed file only the headers and the rows shown are read; an RLE file
// is read a chunk at a time and decoded a row at a time, keeping the rows
// shown; an embedded JPEG or PNG is read and decoded whole. An empty file
// gives an empty preview.
struct BmpPreview {
  int width = 0;
  int height = 0;
  PixelBuffer pixels;
};
BmpPreview ReadBmpPreview(std::size_t fileSize, const ReadAtFunction& readAt, int maxWidth, int maxHeight);

// The bytes of an uncompressed bottom-up 24-bit BMP file of the pixels.
std::vector<std::uint8_t> EncodeBmp24(const PixelBuffer& pixels);
