// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Uncompressed BMP rows read a span at a time, never held whole.
#include <algorithm>
#include <memory>
#include <utility>

#include "platform/image/BmpFormat.h"
#include "platform/image/BmpHeader.h"
#include "platform/image/BmpRowDecoder.h"
#include "platform/image/FormatError.h"
#include "platform/system/FileIO.h"

using namespace bmp_read;

// Reads uncompressed BMP pixels piecemeal through a caller's readAt function. Open parses the head
// of the file and builds the row decoder once; afterwards ReadSpan or ReadSpans fetches raw bytes
// into the caller's buffer, and Decode turns them into pixels. The same first and count must go to
// both steps.
struct BmpRowReader::Layout {
  BmpHeader header;
  RowDecoder decoder;
};

std::unique_ptr<BmpRowReader> BmpRowReader::Open(std::size_t fileSize, ReadAtFunction readAt) {
  FileBytes head(std::min(fileSize, kHeadBytes));
  head.resize(readAt(0, head.data(), head.size()));
  const BmpHeader h = ParseHeader(head.data(), head.size(), fileSize);
  // Null, not an error, tells the caller that the pixels are embedded or RLE; this comes before
  // the rule check.
  if (IsEmbedded(h) || IsRle(h)) return nullptr;
  if (const auto broken = FirstBrokenRule(h)) throw FormatError(*broken);
  // A short head could lack palette entries that RowDecoder reads next.
  if (head.size() < std::min(fileSize, kHeadBytes)) throw FormatError(kFileShrunk);
  // The palette lies inside the head: the largest header, masks and palette take less.
  return std::unique_ptr<BmpRowReader>(new BmpRowReader(std::unique_ptr<Layout>(new Layout{h, RowDecoder(h, head.data())}),
                                                        std::move(readAt)));
}

BmpRowReader::BmpRowReader(std::unique_ptr<Layout> layout, ReadAtFunction readAt)
    : layout_(std::move(layout)), readAt_(std::move(readAt)) {}

// Defined here because deleting layout_ needs the complete Layout.
BmpRowReader::~BmpRowReader() = default;

int BmpRowReader::Width() const { return static_cast<int>(layout_->header.width); }
int BmpRowReader::Height() const { return static_cast<int>(Rows(layout_->header)); }
bool BmpRowReader::TopDown() const { return layout_->header.height < 0; }
bool BmpRowReader::Bgr24() const { return layout_->decoder.Bgr24(); }

const std::uint8_t* BmpRowReader::ReadSpan(int y, int first, int count, FileBytes& buffer) const {
  return ReadSpans(y, 1, first, count, buffer);
}

std::size_t BmpRowReader::SpanOffset(int y, int first) const {
  const BmpHeader& h = layout_->header;
  // Bottom-up files store the last row first: with height 10, y 0 is file row 9.
  const std::int64_t fileRow = h.height < 0 ? y : h.height - 1 - y;
  return static_cast<std::size_t>(h.dataOffset + fileRow * RowBytes(h) + std::int64_t{first} * h.bitCount / 8);
}

// The rows follow each other in file order from y, so in a bottom-up file they are y, y - 1 and so
// on.
const std::uint8_t* BmpRowReader::ReadSpans(int y, int rows, int first, int count, FileBytes& buffer) const {
  const BmpHeader& h = layout_->header;
  const std::int64_t start = std::int64_t{first} * h.bitCount / 8;
  const std::int64_t end = (std::int64_t{first} + count) * h.bitCount + 7;
  // The last row ends at its last needed byte, so its padding may be missing. At 1 bit, first 10
  // and count 7 take bytes 1 to 2: 24 / 8 - 1 = 2.
  const auto size = static_cast<std::size_t>((rows - 1) * RowBytes(h) + end / 8 - start);
  // The buffer only grows, so its size can exceed the bytes just read.
  if (buffer.size() < size) buffer.resize(size);
  const std::size_t offset = SpanOffset(y, first);
  if (readAt_(offset, buffer.data(), size) < size) throw FormatError(kFileShrunk);
  return buffer.data();
}

std::size_t BmpRowReader::FileRowBytes() const { return static_cast<std::size_t>(RowBytes(layout_->header)); }

// For later rows from ReadSpans, advance span by FileRowBytes. The count must be at least 1, as
// Decode24Row always writes a last pixel.
void BmpRowReader::Decode(const std::uint8_t* span, int first, int count, Pixel* out) const {
  layout_->decoder.DecodeSpan(span, first, count, out);
}
