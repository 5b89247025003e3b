// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Decoding the RLE4, RLE8 and OS/2 RLE24 pixel data of BMP files.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

#include "platform/image/BmpFormat.h"
#include "platform/image/BmpHeader.h"
#include "platform/image/FormatError.h"
#include "platform/image/PixelBuffer.h"
#include "platform/system/FileIO.h"

namespace bmp_read {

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

// Decodes an RLE stream a row at a time, handing over each finished row, or
// run of rows alike, to done(fileRow, count, pixels): a picture of any size
// takes one row of memory. head holds the headers and the palette.
void DecodeRleRows(const BmpHeader& h, const std::uint8_t* head, RleBytes& input,
                   const std::function<void(std::int64_t fileRow, std::int64_t count, const Pixel* pixels)>& done);

// Pixels the runs skip keep the colour RleSkipped gives.
void DecodeRleInto(const BmpHeader& h, const std::uint8_t* head, RleBytes& input, PixelBuffer& out);

}  // namespace bmp_read
