// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "picture/StripBands.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/image/BmpFormat.h"

namespace picture {

namespace {

constexpr std::uint8_t kWhiteByte = 0xFF;
// Work below this many bytes of strips is not worth a thread of its own:
// starting and waking one costs more than writing it.
constexpr std::size_t kBytesAThread = std::size_t{4} << 20;
// A part's piece of one strip, which bounds a band's rows for wide strips.
constexpr std::size_t kPieceBytes = std::size_t{2} << 20;
// The alignment of the pieces of a strip that takes several: below a page it
// gains nothing, and past this what every strip holds back outweighs it.
constexpr std::size_t kLeastAlign = std::size_t{4} << 10;
constexpr std::size_t kMostAlign = std::size_t{64} << 10;

// As large as half a piece allows, so that what the strips hold back between
// bands is at most half of what the band writes.
std::size_t PieceAlign(std::size_t pieceBytes) {
  const std::size_t align = std::bit_floor(pieceBytes / 2);
  return align < kLeastAlign ? 0 : std::min(align, kMostAlign);
}

// Strip rows from rows of blue, green, red bytes or of Pixels; `have` of the
// strip's pixels come from the picture, the rest is white.
template <typename Copy>
void FillRows(const StripLayout& layout, int k, int from, int to, const std::uint8_t* const* rows, std::size_t offset,
              int have, std::uint8_t* out, Copy&& copy) {
  const std::size_t rowBytes = layout.RowBytesOf(k);
  const std::size_t pixelBytes = std::size_t{3} * static_cast<std::size_t>(layout.WidthOf(k));
  const std::size_t copied = std::size_t{3} * static_cast<std::size_t>(have);
  // Strips are stored bottom-up: the band's last row comes first.
  for (int y = to - 1; y >= from; --y, out += rowBytes) {
    if (have > 0) copy(out, rows[y - from] + offset);
    if (copied < pixelBytes) std::memset(out + copied, kWhiteByte, pixelBytes - copied);
    if (rowBytes > pixelBytes) std::memset(out + pixelBytes, 0, rowBytes - pixelBytes);
  }
}

}  // namespace

int StripsInFlight(const CutSettings& settings) { return std::max(1, settings.budget.stripsInFlight); }

int CutThreads(const CutSettings& settings, std::size_t work) {
  const int wanted = std::max(1, settings.budget.threads);
  return static_cast<int>(std::clamp<std::size_t>(work / kBytesAThread, 1, static_cast<std::size_t>(wanted)));
}

StripBands::StripBands(const StripLayout& layout, int first, int count, const std::string& pathText,
                       const CutSettings& settings, int parts)
    : layout_(layout),
      first_(first),
      count_(count),
      parts_(std::max(1, parts)),
      pathText_(pathText),
      settings_(settings),
      strips_(static_cast<std::size_t>(count)),
      scratch_(static_cast<std::size_t>(parts_)) {
  // Past the open files allowed, every worker may hold one more strip open
  // while it writes its piece: those stay within the share too.
  const int share = StripsInFlight(settings);
  resident_ = count_ <= share ? count_ : std::max(0, share - parts_);
}

void StripBands::MakeFile(int i) {
  const int k = first_ + i;
  const std::string name =
      settings_.stripName ? settings_.stripName(k + 1, layout_.Strips()) : StripFileName(pathText_, k + 1);
  // Every cut holds StripsLock: the strip's own hidden name is this cut's alone.
  strips_[static_cast<std::size_t>(i)].file = std::make_unique<PendingFile>(name, Flush::kNo, HiddenName::kOfTheFile);
}

void StripBands::PutAside(int i) {
  if (i < resident_ || (namedAsWritten_ && i < named_ + resident_)) return;
  strips_[static_cast<std::size_t>(i)].file->Park();
}

void StripBands::Open(int part, int bandRows) {
  // The part's piece of a strip for the tallest band, before any file is
  // made: memory it cannot have fails the cut before a strip is written.
  scratch_[static_cast<std::size_t>(part)].resize(kBmp24HeaderSize +
                                                  layout_.RowBytesOf(0) * static_cast<std::size_t>(bandRows));
  if (part == 0) {
    // Only a strip of several pieces holds any back; the block's pages are taken as used.
    align_ = bandRows < layout_.Height() ? PieceAlign(layout_.RowBytesOf(0) * static_cast<std::size_t>(bandRows)) : 0;
    carries_.resize(align_ * static_cast<std::size_t>(count_));
  }
  const int end = static_cast<int>(static_cast<std::int64_t>(count_) * (part + 1) / parts_);
  for (int i = static_cast<int>(static_cast<std::int64_t>(count_) * part / parts_); i < end; ++i) {
    const int k = first_ + i;
    Strip& strip = strips_[static_cast<std::size_t>(i)];
    // A strip put aside between bands is made by its first band instead,
    // which saves opening it once more.
    if (i >= resident_ && layout_.Height() > 0) continue;
    try {
      MakeFile(i);
      // Without rows, no band brings the header.
      if (layout_.Height() == 0) {
        std::uint8_t header[kBmp24HeaderSize];
        layout_.WriteHeader(header, k);
        strip.file->WriteAt(0, header, sizeof header);
        PutAside(i);
      }
    } catch (...) {
      strip.error = std::current_exception();
      // A strip that failed is never named: its file goes now, not holding a descriptor meanwhile.
      strip.file.reset();
    }
  }
}

StripBands::~StripBands() = default;

void StripBands::Fill(int k, int from, int to, const std::uint8_t* const* rows, RowFormat format, int column,
                      std::uint8_t* out) const {
  const int have = layout_.ColumnsOf(k);
  const std::size_t x = static_cast<std::size_t>(std::max(0, layout_.FirstColumn(k) - column));
  if (format == RowFormat::kPixels && have == 44) {
    FillRows(layout_, k, from, to, rows, 4 * x, have, out, [](std::uint8_t* row, const std::uint8_t* pixels) {
      PixelsToBgr(reinterpret_cast<const Pixel*>(pixels), 44, row);
    });
  } else if (format == RowFormat::kPixels) {
    FillRows(layout_, k, from, to, rows, 4 * x, have, out, [have](std::uint8_t* row, const std::uint8_t* pixels) {
      PixelsToBgr(reinterpret_cast<const Pixel*>(pixels), have, row);
    });
  } else if (have == 44 && layout_.WidthOf(k) == 44) {
    // The usual strip is copied as a block of known size, in registers
    // rather than through a call for each row. Each row's span is on a page
    // of its own, out of the hardware prefetcher's reach: it is asked for
    // some rows ahead.
    constexpr int kAhead = 32;
    constexpr std::size_t kBytes = 3 * 44;
    const std::size_t offset = 3 * x;
    for (int y = to - 1; y >= from; --y, out += kBytes) {
      if (y - kAhead >= from) {
        const std::uint8_t* ahead = rows[y - kAhead - from] + offset;
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 64);
        __builtin_prefetch(ahead + kBytes - 1);
      }
      std::memcpy(out, rows[y - from] + offset, kBytes);
    }
  } else {
    const std::size_t bytes = std::size_t{3} * static_cast<std::size_t>(have);
    FillRows(layout_, k, from, to, rows, 3 * x, have, out,
             [bytes](std::uint8_t* row, const std::uint8_t* bgr) { std::memcpy(row, bgr, bytes); });
  }
}

void StripBands::WriteBand(int from, int to, const std::uint8_t* const* rows, RowFormat format, int column,
                           int part) {
  while (WriteOne(from, to, rows, format, column, part)) {
  }
}

bool StripBands::WriteOne(int from, int to, const std::uint8_t* const* rows, RowFormat format, int column, int part) {
  // Strips are taken in order, so that they are done about in the order they are named.
  const int i = next_++;
  if (i >= count_) return false;
  // The band that holds the bottom row also brings the header, which comes just before it.
  const bool header = to == layout_.Height();
  const std::size_t headerBytes = header ? kBmp24HeaderSize : 0;
  const int k = first_ + i;
  Strip& strip = strips_[static_cast<std::size_t>(i)];
  if (!strip.error) {
    const std::size_t size = headerBytes + layout_.RowBytesOf(k) * static_cast<std::size_t>(to - from);
    try {
      FileBytes& piece = scratch_[static_cast<std::size_t>(part)];
      if (piece.size() < size) piece.resize(size);
      if (header) layout_.WriteHeader(piece.data(), k);
      Fill(k, from, to, rows, format, column, piece.data() + headerBytes);
      if (!strip.file) MakeFile(i);
      WritePiece(i, header ? 0 : layout_.RowOffset(k, to - 1), piece.data(), size);
      PutAside(i);
    } catch (...) {
      strip.error = std::current_exception();
      // A strip that failed is never named: its file goes now, not holding a descriptor meanwhile.
      strip.file.reset();
    }
  }
  {
    const std::lock_guard lock(doneMutex_);
    strip.written = true;
  }
  doneChanged_.notify_all();
  return true;
}

void StripBands::WritePiece(int i, std::size_t offset, const std::uint8_t* piece, std::size_t size) {
  Strip& strip = strips_[static_cast<std::size_t>(i)];
  std::uint8_t* const carry = align_ > 0 ? carries_.data() + align_ * static_cast<std::size_t>(i) : nullptr;
  const std::size_t held = std::exchange(strip.held, 0);
  strip.filled += size;
  const bool last = strip.filled == layout_.FileBytesOf(first_ + i);
  if (offset != strip.carriedFrom + held) {
    // Not after what came before (rows from the top down): each piece as it comes.
    if (held > 0) strip.file->WriteAt(strip.carriedFrom, carry, held);
    strip.carriedFrom += held;
    strip.file->WriteAt(offset, piece, size);
    return;
  }
  const std::size_t end = last || align_ == 0 ? offset + size : (offset + size) / align_ * align_;
  // carriedFrom is a multiple of align_ and less than align_ is held, so
  // end is past offset unless no multiple is reached.
  if (end <= strip.carriedFrom) {
    std::memcpy(carry + held, piece, size);
    strip.held = held + size;
    return;
  }
  const std::size_t now = end - offset;
  strip.file->WriteAt(strip.carriedFrom, carry, held, piece, now);
  strip.carriedFrom = end;
  if (now < size) std::memcpy(carry, piece + now, size - now);
  strip.held = size - now;
}

void StripBands::StartBand(bool namedAsWritten) {
  namedAsWritten_ = namedAsWritten;
  next_ = 0;
  for (Strip& strip : strips_) strip.written = false;
}

void StripBands::WriteWhole(int k, const std::uint8_t* file) {
  const int i = k - first_;
  Strip& strip = strips_[static_cast<std::size_t>(i)];
  if (strip.error) return;
  try {
    if (!strip.file) MakeFile(i);
    strip.file->WriteAt(0, file, layout_.FileBytesOf(k));
    PutAside(i);
  } catch (...) {
    strip.error = std::current_exception();
    strip.file.reset();
  }
}

std::exception_ptr StripBands::NameStrip(int i, ReplacedFileReleaser& releaser, const CutSettings& settings,
                                         const std::function<void()>& verify) {
  Strip& strip = strips_[static_cast<std::size_t>(i)];
  try {
    if (strip.error) std::rethrow_exception(strip.error);
    verify();
    if (settings.stripNaming) settings.stripNaming(first_ + i + 1, layout_.Strips());
    releaser.Release(strip.file->Commit());
    strip.file.reset();
    if (settings.stripWritten) settings.stripWritten(layout_.FileBytesOf(first_ + i));
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

int StripBands::Name(const CutSettings& settings, const std::function<void()>& verify, std::exception_ptr& error) {
  std::optional<ReplacedFileReleaser> own;
  ReplacedFileReleaser& releaser =
      settings.releaser ? *settings.releaser : own.emplace(settings.budget.replacedHeld, settings.budget.releaserThreads);
  for (int i = 0; i < count_; ++i) {
    if ((error = NameStrip(i, releaser, settings, verify))) return i;
  }
  return count_;
}

int StripBands::WriteLastBandAndName(int from, int to, const std::uint8_t* const* rows, RowFormat format,
                                     int column, int part, const CutSettings& settings,
                                     const std::function<void()>& verify, std::exception_ptr& error) {
  if (part != 0) {
    WriteBand(from, to, rows, format, column, part);
    return 0;
  }
  std::optional<ReplacedFileReleaser> own;
  ReplacedFileReleaser& releaser =
      settings.releaser ? *settings.releaser : own.emplace(settings.budget.replacedHeld, settings.budget.releaserThreads);
  int named = 0;
  for (;;) {
    // Names what is written, in order; writes a strip where the next to name is not written yet.
    for (;;) {
      {
        const std::lock_guard lock(doneMutex_);
        if (named == count_ || !strips_[static_cast<std::size_t>(named)].written) break;
      }
      if ((error = NameStrip(named, releaser, settings, verify))) return named;
      named_ = ++named;
    }
    if (named == count_) return named;
    if (next_ < count_) {
      WriteOne(from, to, rows, format, column, part);
      continue;
    }
    std::unique_lock lock(doneMutex_);
    doneChanged_.wait(lock, [&] { return strips_[static_cast<std::size_t>(named)].written; });
  }
}

int CutInBands(const StripLayout& layout, const std::string& pathText, const CutSettings& settings,
               BandSource& source, std::size_t bandBytes, std::exception_ptr& error) {
  const int strips = layout.Strips();
  const int height = layout.Height();
  if (strips == 0) return 0;
  // Each worker holds a strip open as it writes: no more than the files allowed.
  BandWorkers workers(std::min({CutThreads(settings, layout.TotalBytes()), strips, StripsInFlight(settings)}));
  // Two bands are in hand at once: each takes half the bytes.
  const int bandRows = static_cast<int>(std::clamp<std::size_t>(
      std::min(bandBytes / 2 / std::max<std::size_t>(source.RowBytes(), 1), kPieceBytes / layout.RowBytes()), 1,
      static_cast<std::size_t>(std::max(height, 1))));
  StripBands bands(layout, 0, strips, pathText, settings, workers.Count());
  workers.Run([&](int part) { bands.Open(part, bandRows); });
  const std::function<void()> verify = [&source] { source.Verify(); };
  const RowFormat format = source.Format();
  const bool bottomUp = source.BottomUp();
  // Band n's rows, in the order the source stores them, which the system reads ahead best.
  const auto from = [&](int n) { return bottomUp ? std::max(0, height - (n + 1) * bandRows) : n * bandRows; };
  const auto to = [&](int n) { return bottomUp ? height - n * bandRows : std::min(height, (n + 1) * bandRows); };
  // Band n lies in slot n % 2 (the source's buffer and its rows here).
  std::vector<const std::uint8_t*> rows[2];
  const auto load = [&](int n) {
    std::vector<const std::uint8_t*>& slot = rows[n % 2];
    slot.resize(static_cast<std::size_t>(to(n) - from(n)));
    source.Load(from(n), to(n), n % 2, slot);
  };
  const int count = (height + bandRows - 1) / bandRows;
  if (count > 0) load(0);
  int named = -1;
  for (int n = 0; n < count; ++n) {
    const int top = from(n);
    const int bottom = to(n);
    const std::uint8_t* const* in = rows[n % 2].data();
    if (n + 1 < count) {
      bands.StartBand();
      workers.Run([&](int part) {
        // This thread loads the next band while the others write this one,
        // then joins them: strips are dealt from one counter.
        if (part == 0) load(n + 1);
        bands.WriteBand(top, bottom, in, format, 0, part);
      });
    } else {
      // Nothing is left to load: the last band's strips are named as they
      // are written, in order, rather than all once they are.
      bands.StartBand(true);
      workers.Run([&](int part) {
        const int done = bands.WriteLastBandAndName(top, bottom, in, format, 0, part, settings, verify, error);
        if (part == 0) named = done;
      });
    }
  }
  if (named < 0) named = bands.Name(settings, verify, error);
  return error ? named : strips;
}

}  // namespace picture
