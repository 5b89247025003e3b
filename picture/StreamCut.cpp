// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "picture/StreamCut.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "picture/ColourText.h"
#include "picture/GroupCut.h"
#include "picture/StripLayout.h"
#include "platform/image/FormatError.h"
#include "platform/system/SysUtils.h"

namespace picture {

namespace {

// A read costs about as much as copying this many bytes more.
constexpr std::size_t kSkippedBytesWorthARead = 4096;
// Bands stay small, so that their buffer stays in the cache while its rows
// are gathered into strips, yet few enough: a batch of 1000 x 800 pictures
// ran a few per cent faster with 256 KiB than with 64 KiB, and slower again
// with 1 MiB; one large picture read no faster or slower.
constexpr std::size_t kBandBytes = std::size_t{256} << 10;

std::string Quoted(const std::string& fileName) { return "\"" + fileName + "\""; }

}  // namespace

// What stat says of the file when it was opened; a change in any of it while
// the strips are read means they may mix two pictures.
struct StreamedBmp::Identity {
  struct stat info {};

  bool Same(const struct stat& now) const {
    // The change time too: a rewrite can set the modification time back, but not that.
    return now.st_dev == info.st_dev && now.st_ino == info.st_ino && now.st_size == info.st_size &&
           now.st_mtim.tv_sec == info.st_mtim.tv_sec && now.st_mtim.tv_nsec == info.st_mtim.tv_nsec &&
           now.st_ctim.tv_sec == info.st_ctim.tv_sec && now.st_ctim.tv_nsec == info.st_ctim.tv_nsec;
  }
};

std::unique_ptr<StreamedBmp> StreamedBmp::Open(const std::string& fileName) {
  auto identity = std::make_unique<Identity>();
  // Taken before opening, so that a change made in between shows later.
  const bool known = ::stat(fileName.c_str(), &identity->info) == 0;
  auto file = std::make_unique<InputFile>(fileName, std::numeric_limits<std::size_t>::max());
  if (file->Size() == 0 || !known) return nullptr;
  std::unique_ptr<StreamedBmp> bmp(new StreamedBmp(fileName, std::move(file), std::move(identity)));
  const InputFile& input = *bmp->file_;
  try {
    bmp->rows_ = BmpRowReader::Open(input.Size(), [&input](std::size_t offset, std::uint8_t* buffer, std::size_t size) {
      return input.ReadAt(offset, buffer, size);
    });
  } catch (const FormatError& error) {
    throw EInvalidGraphic(Quoted(fileName) + " is not a valid bitmap: " + error.what());
  }
  if (!bmp->rows_) return nullptr;
  return bmp;
}

StreamedBmp::StreamedBmp(const std::string& fileName, std::unique_ptr<InputFile> file,
                         std::unique_ptr<Identity> identity)
    : fileName_(fileName), file_(std::move(file)), identity_(std::move(identity)) {}

StreamedBmp::~StreamedBmp() = default;

void StreamedBmp::CheckUnchanged() const {
  struct stat now {};
  if (::stat(fileName_.c_str(), &now) != 0 || !identity_->Same(now)) {
    throw EFOpenError("Cannot read file " + Quoted(fileName_) + ": it changed while it was read");
  }
}

template <typename Read>
auto StreamedBmp::Reading(Read&& read) const {
  try {
    return read();
  } catch (const FormatError& error) {
    throw EFOpenError("Cannot read file " + Quoted(fileName_) + ": " + error.what());
  }
}

TColor StreamedBmp::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return -1;
  return Reading([&] {
    FileBytes bytes;
    Pixel pixel = 0;
    rows_->Decode(rows_->ReadSpan(y, x, 1, bytes), x, 1, &pixel);
    return ColourValueOf(pixel);
  });
}

Bounds StreamedBmp::KeptBounds(const std::string& colourText, int tolerance) const {
  const int width = Width();
  const int height = Height();
  const BorderColour value(ColourFromText(colourText), tolerance);
  if (value.Matchless()) return Bounds{0, 0, width, height};

  // One pass over the rows gives all four scans: the left border is the
  // shortest run of the colour that starts a row, the right one the shortest
  // that ends one; the top and bottom borders end at the first and last rows
  // that are not entirely of it. A row is read only as far as that needs:
  // one pixel past the shortest runs so far at either end, unless the row
  // may be entirely of the colour.
  int left = width;
  int rightBorder = width;
  int firstMixed = height;
  int lastMixed = -1;
  FileBytes bytes;
  std::vector<Pixel> pixels;
  // How many of pixels first to first + count - 1 of row y, from its start
  // (or from its end, backwards), have the colour.
  // Asked once: a call for every pixel would cost more than the test itself.
  const bool bgr = rows_->Bgr24();
  const auto run = [&](int y, int first, int count, bool backwards) {
    const std::uint8_t* span = rows_->ReadSpan(y, first, count, bytes);
    if (!bgr) {
      pixels.resize(static_cast<std::size_t>(count));
      rows_->Decode(span, first, count, pixels.data());
    }
    int n = 0;
    for (; n < count; ++n) {
      const int x = backwards ? count - 1 - n : n;
      if (bgr ? !value.MatchesBgr(span + 3 * x) : !value.Matches(pixels[static_cast<std::size_t>(x)])) break;
    }
    return n;
  };
  Reading([&] {
    // In the file's order, which the system reads ahead best.
    for (int i = 0; i < height; ++i) {
      const int y = rows_->TopDown() ? i : height - 1 - i;
      const int head = std::min(width, left + 1);
      int lead = run(y, 0, head, false);
      if (lead == head && head < width) lead += run(y, head, width - head, false);
      left = std::min(left, lead);
      if (lead == width) continue;
      firstMixed = std::min(firstMixed, y);
      lastMixed = std::max(lastMixed, y);
      const int tail = std::min(width, rightBorder + 1);
      rightBorder = std::min(rightBorder, run(y, width - tail, tail, true));
    }
  });
  CheckUnchanged();
  if (lastMixed < 0) throw NothingLeftError(value.Colour());
  return Bounds{left, firstMixed, width - rightBorder, lastMixed + 1};
}

void StreamedBmp::CutIntoStrips(const Bounds& kept, const std::string& pathText, const WarnFunction& warn,
                                std::size_t groupBytes, const CutSettings& settings) const {
  const int stripWidth = settings.stripWidth;
  const int width = kept.right - kept.left;
  const int height = kept.bottom - kept.top;
  if (width < stripWidth) warn(NarrowWarning(stripWidth), "Fehler");
  const StripLayout layout(stripWidth, width, height);

  // Each worker reads the group's span of every kept row with buffers of its own.
  const auto makeReader = [&]() -> SpanReader {
    struct Buffers {
      FileBytes span;
      std::vector<Pixel> pixels;
      std::vector<std::uint8_t> bgr;
    };
    auto buffers = std::make_shared<Buffers>();
    return [this, &kept, buffers](int x0, int columns, int from, int to, const RowPut& put) {
      if (!rows_->Bgr24()) {
        buffers->pixels.resize(static_cast<std::size_t>(columns));
        buffers->bgr.resize(3 * static_cast<std::size_t>(columns));
      }
      // Short rows are read a band at a time, whole but for the ends: a
      // read per row would cost more than the bytes it skips.
      const std::size_t fileRowBytes = rows_->FileRowBytes();
      const std::size_t spanBytes = fileRowBytes * static_cast<std::size_t>(columns) / static_cast<std::size_t>(rows_->Width());
      const int bandRows = fileRowBytes - spanBytes <= kSkippedBytesWorthARead
                               ? static_cast<int>(std::max<std::size_t>(1, kBandBytes / fileRowBytes))
                               : 1;
      Reading([&] {
        // In the file's order, which the system reads ahead best.
        const std::uint8_t* band = nullptr;
        for (int n = 0, rows = to - from; n < rows; ++n) {
          const int i = rows_->TopDown() ? from + n : to - 1 - n;
          const int y = kept.top + i;
          const int inBand = n % bandRows;
          if (inBand == 0) band = rows_->ReadSpans(y, std::min(bandRows, rows - n), kept.left + x0, columns, buffers->span);
          const std::uint8_t* source = band + static_cast<std::size_t>(inBand) * fileRowBytes;
          if (!rows_->Bgr24()) {
            rows_->Decode(source, kept.left + x0, columns, buffers->pixels.data());
            PixelsToBgr(buffers->pixels.data(), columns, buffers->bgr.data());
            source = buffers->bgr.data();
          }
          put(i, source);
        }
      });
      CheckUnchanged();
    };
  };
  std::exception_ptr error;
  CutGroups(layout, pathText, groupBytes, settings, makeReader, error);
  if (error) std::rethrow_exception(error);
}

}  // namespace picture
