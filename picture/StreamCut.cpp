// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "picture/StreamCut.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "picture/ColourText.h"
#include "picture/StripBands.h"
#include "picture/StripLayout.h"
#include "platform/image/FormatError.h"
#include "platform/system/FileWindow.h"
#include "platform/system/SysUtils.h"

namespace picture {

namespace {

std::string Quoted(const std::string& fileName) { return "\"" + fileName + "\""; }

}  // namespace

std::unique_ptr<StreamedBmp> StreamedBmp::Open(const std::string& fileName) {
  // Taken before opening, so that a change made in between shows later.
  const std::optional<FileIdentity> identity = FileIdentity::Of(fileName);
  auto file = std::make_unique<InputFile>(fileName, std::numeric_limits<std::size_t>::max());
  if (file->Size() == 0 || !identity) return nullptr;
  std::unique_ptr<StreamedBmp> bmp(new StreamedBmp(fileName, std::move(file), *identity));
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

StreamedBmp::StreamedBmp(const std::string& fileName, std::unique_ptr<InputFile> file, const FileIdentity& identity)
    : fileName_(fileName), file_(std::move(file)), identity_(identity) {}

StreamedBmp::~StreamedBmp() = default;

void StreamedBmp::CheckUnchanged() const {
  if (!identity_.Unchanged(fileName_)) {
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

namespace {

// Bands up to this size are read rather than mapped.
constexpr std::size_t kReadBytes = std::size_t{8} << 20;

// The kept rectangle's rows of the file, a band at a time read or mapped
// from it, into one of two slots.
class BmpBands final : public BandSource {
 public:
  // verify(shrunk) throws when the file changed, or shrank under a mapped band.
  BmpBands(const BmpRowReader& rows, const InputFile& file, const Bounds& kept, std::function<void(bool)> verify)
      : rows_(rows), file_(file), kept_(kept), width_(kept.right - kept.left), verify_(std::move(verify)) {}

  RowFormat Format() const override { return rows_.Bgr24() ? RowFormat::kBgr : RowFormat::kPixels; }
  std::size_t RowBytes() const override {
    return rows_.FileRowBytes() + (rows_.Bgr24() ? 0 : sizeof(Pixel) * static_cast<std::size_t>(width_));
  }
  bool BottomUp() const override { return !rows_.TopDown(); }

  void Load(int from, int to, int slot, std::vector<const std::uint8_t*>& rows) override {
    std::optional<FileWindow>& window = windows_[slot];
    LetGo(window);
    const std::size_t top = rows_.SpanOffset(kept_.top + from, 0);
    const std::size_t bottom = rows_.SpanOffset(kept_.top + to - 1, 0);
    const std::size_t start = std::min(top, bottom);
    const std::size_t end = std::min(file_.Size(), std::max(top, bottom) + rows_.FileRowBytes());
    const std::uint8_t* base = nullptr;
    if (end - start <= kReadBytes) {
      // A small band is read, in one call from its first row in the file:
      // mapping and unmapping it would hold every thread of a batch up on the
      // process's one lock of its memory map.
      static thread_local FileBytes read[2];
      const int first = kept_.top + (rows_.TopDown() ? from : to - 1);
      base = rows_.ReadSpans(first, to - from, 0, rows_.Width(), read[slot]);  // from start, the lowest row
    } else {
      window.emplace(file_.Descriptor(), start, end - start);
      base = window->Data();
      // Its pages are read in at once, while the band before is written:
      // faulted in one at a time by the workers, they would queue on the
      // memory map's lock.
      window->Populate(0, window->Size());
    }
    // Each row from the kept rectangle's first column.
    const auto at = [&](int i) { return base + (rows_.SpanOffset(kept_.top + from + i, kept_.left) - start); };
    if (rows_.Bgr24()) {
      for (int i = 0; i < to - from; ++i) rows[static_cast<std::size_t>(i)] = at(i);
      return;
    }
    // Other depths are decoded first.
    const std::size_t width = static_cast<std::size_t>(width_);
    std::vector<Pixel, UninitialisedAllocator<Pixel>>& pixels = pixels_[slot];
    pixels.resize(width * static_cast<std::size_t>(to - from));
    for (int i = 0; i < to - from; ++i) {
      Pixel* out = pixels.data() + width * static_cast<std::size_t>(i);
      if (width_ > 0) rows_.Decode(at(i), kept_.left, width_, out);
      rows[static_cast<std::size_t>(i)] = reinterpret_cast<const std::uint8_t*>(out);
    }
  }

  void Verify() override {
    bool shrunk = shrunk_;
    for (const std::optional<FileWindow>& window : windows_) shrunk = shrunk || (window && window->Shrunk());
    verify_(shrunk);
  }

 private:
  // A mapped band is known whole only once nothing reads it any more.
  void LetGo(std::optional<FileWindow>& window) {
    if (!window) return;
    shrunk_ = shrunk_ || window->Shrunk();
    window.reset();
  }

  const BmpRowReader& rows_;
  const InputFile& file_;
  Bounds kept_;
  int width_;
  std::function<void(bool)> verify_;
  std::optional<FileWindow> windows_[2];
  bool shrunk_ = false;  // under a band let go
  std::vector<Pixel, UninitialisedAllocator<Pixel>> pixels_[2];
};

// The band bytes of a cut of these rows: half as many again where every
// band is mapped with the file's own rows, whose pages are the page cache's,
// clean and taken back without a write; a strip then takes a third fewer
// pieces, and the cut's private peak stays within 64 MiB.
std::size_t MappedBandBytes(const BmpRowReader& rows, std::size_t bandBytes) {
  return rows.Bgr24() && bandBytes / 2 > kReadBytes ? bandBytes / 2 * 3 : bandBytes;
}

}  // namespace

void StreamedBmp::CutIntoStrips(const Bounds& kept, const std::string& pathText, const WarnFunction& warn,
                                std::size_t bandBytes, const CutSettings& settings) const {
  const int stripWidth = settings.stripWidth;
  const int width = kept.right - kept.left;
  const int height = kept.bottom - kept.top;
  if (width < stripWidth) warn(NarrowWarning(stripWidth), "Fehler");
  const StripLayout layout = CutLayout(settings, width, height);
  BmpBands bands(*rows_, *file_, kept, [this](bool shrunk) {
    if (shrunk) Reading([] { throw FormatError(kFileShrunk); });
    CheckUnchanged();
  });
  std::exception_ptr error;
  Reading([&] {
    try {
      CutInBands(layout, pathText, settings, bands, MappedBandBytes(*rows_, bandBytes), error);
    } catch (const std::system_error& failure) {
      throw FormatError(failure.code().message());
    }
  });
  if (error) std::rethrow_exception(error);
}

}  // namespace picture
