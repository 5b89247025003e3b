// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "decoding/EndMarks.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace decoding {

namespace {

// Bytes of the file at any offset, read a block at a time with pread.
class FileBytes {
 public:
  explicit FileBytes(int descriptor) : descriptor_(descriptor), block_(kBlock) {}

  // The byte at `at`, or -1 past the end (or when the file cannot be read).
  int At(std::uint64_t at) {
    if (at < start_ || at >= start_ + held_) {
      if (!Fill(at)) return -1;
    }
    return block_[static_cast<std::size_t>(at - start_)];
  }

  // `count` bytes from `at`, big-endian, or -1 when the file ends first.
  std::int64_t BigEndian(std::uint64_t at, int count) {
    std::int64_t value = 0;
    for (int i = 0; i < count; ++i) {
      const int byte = At(at + static_cast<std::uint64_t>(i));
      if (byte < 0) return -1;
      value = value << 8 | byte;
    }
    return value;
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;

  bool Fill(std::uint64_t at) {
    ssize_t got = 0;
    do {
      got = ::pread(descriptor_, block_.data(), kBlock, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    start_ = at;
    held_ = got > 0 ? static_cast<std::uint64_t>(got) : 0;
    return held_ > 0;
  }

  int descriptor_;
  std::vector<std::uint8_t> block_;
  std::uint64_t start_ = 0;
  std::uint64_t held_ = 0;
};

// Walks a PNG's chunks from the signature to IEND.
bool PngEnds(FileBytes& file) {
  std::uint64_t at = 8;  // the signature
  for (;;) {
    const std::int64_t length = file.BigEndian(at, 4);
    const std::int64_t type = file.BigEndian(at + 4, 4);
    if (length < 0 || type < 0) return false;
    if (type == 0x49454E44) return true;  // "IEND"
    at += 12 + static_cast<std::uint64_t>(length);  // length, type, data and CRC
  }
}

// Steps over a run of GIF sub-blocks, each led by its size, up to the empty one.
bool SkipSubBlocks(FileBytes& file, std::uint64_t& at) {
  for (;;) {
    const int size = file.At(at++);
    if (size < 0) return false;
    if (size == 0) return true;
    at += static_cast<std::uint64_t>(size);
  }
}

// A colour table's bytes, as a packed field of the screen or image descriptor gives them.
std::uint64_t ColourTable(int packed) { return (packed & 0x80) ? 3u << ((packed & 7) + 1) : 0; }

// Walks a GIF's blocks from the screen descriptor to the trailer.
bool GifEnds(FileBytes& file) {
  const int screen = file.At(10);  // the logical screen descriptor's packed field
  if (screen < 0) return false;
  std::uint64_t at = 13 + ColourTable(screen);
  for (;;) {
    switch (file.At(at)) {
      case 0x3B:  // trailer
        return true;
      case 0x21:  // extension: its label, then its data
        at += 2;
        if (!SkipSubBlocks(file, at)) return false;
        break;
      case 0x2C: {  // image: its descriptor, its colour table, the LZW code size, then its data
        const int packed = file.At(at + 9);
        if (packed < 0) return false;
        at += 10 + ColourTable(packed) + 1;
        if (!SkipSubBlocks(file, at)) return false;
        break;
      }
      default:  // the file's end, or bytes that are no block
        return false;
    }
  }
}

}  // namespace

std::string MissingEndMark(int descriptor, const char* format) {
  if (!format) return {};
  FileBytes file(descriptor);
  if (std::strcmp(format, "PNG") == 0 && !PngEnds(file)) return "the PNG ends without its IEND chunk";
  if (std::strcmp(format, "GIF") == 0 && !GifEnds(file)) return "the GIF ends without its trailer (0x3B)";
  return {};
}

}  // namespace decoding
