// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "picture/RowStrips.h"

#include <algorithm>
#include <cstring>

#include "platform/image/BmpFormat.h"

namespace picture {

namespace {
// The rows gathered before they are written to the strips, in each of the
// two bands: big enough that each strip gets a few large writes, small
// enough to stay out of the way.
constexpr std::size_t kDecodedBandBytes = std::size_t{4} << 20;
}  // namespace

// An orientation outside 1 to 8 is taken as 1, which mirrors neither axis. The width and height
// are those of the decoded picture, before any turn.
RowPlacement::RowPlacement(int decodedWidth, int decodedHeight, int orientation)
    : width_(decodedWidth), height_(decodedHeight), orientation_(orientation >= 1 && orientation <= 8 ? orientation : 1) {}

bool RowPlacement::MirrorsX() const { return orientation_ == 2 || orientation_ == 3 || orientation_ == 7 || orientation_ == 8; }
bool RowPlacement::MirrorsY() const { return orientation_ == 3 || orientation_ == 4 || orientation_ == 6 || orientation_ == 7; }

// Mirrors along the decoded axes first and swaps them after. In a transposed picture 4 wide and 3
// high with orientation 6, decoded (0, 0) gives yy = 2 and is shown at (2, 0).
std::pair<int, int> RowPlacement::Shown(int x, int y) const {
  const int xx = MirrorsX() ? width_ - 1 - x : x;
  const int yy = MirrorsY() ? height_ - 1 - y : y;
  return Transposed() ? std::pair{yy, xx} : std::pair{xx, yy};
}

// Undoes Shown in the opposite order: swaps back, then mirrors, which is its own inverse.
std::pair<int, int> RowPlacement::Decoded(int shownX, int shownY) const {
  const int xx = Transposed() ? shownY : shownX;
  const int yy = Transposed() ? shownX : shownY;
  return {MirrorsX() ? width_ - 1 - xx : xx, MirrorsY() ? height_ - 1 - yy : yy};
}

// Right and bottom are exclusive, so the last pixel inside is mapped and 1 added again afterwards.
// Mirroring can exchange the corners, hence the minimum and maximum. The rectangle must not be
// empty.
Bounds RowPlacement::ShownBounds(const Bounds& decoded) const {
  const auto [x0, y0] = Shown(decoded.left, decoded.top);
  const auto [x1, y1] = Shown(decoded.right - 1, decoded.bottom - 1);
  return Bounds{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1};
}

RowStrips::RowStrips(const RowPlacement& placement, const Bounds& kept, int first, int count,
                     const std::string& pathText, const CutSettings& settings)
    : placement_(placement),
      kept_(kept),
      layout_(CutLayout(settings, kept.right - kept.left, kept.bottom - kept.top)),
      first_(first),
      count_(count),
      // Turned rows fill whole strips, each written once, on this thread.
      // Each worker holds a strip open as it writes: no more than the files allowed.
      workers_(placement.Transposed() ? 1
                                      : std::min(CutThreads(settings, layout_.FileBytes() * static_cast<std::size_t>(count)),
                                                 StripsInFlight(settings))),
      strips_(layout_, first, count, pathText, settings, workers_.Count()),
      columnsFrom_(layout_.FirstColumn(first)),
      columnsTo_(std::min(layout_.Width(),
                          layout_.FirstColumn(first + count - 1) + layout_.WidthOf(first + count - 1))) {
  // This way has no bands and no writer thread; the destructor and Commit tell the two ways apart
  // by whether writer_ is joinable.
  if (placement_.Transposed()) {
    strips_.Open(0, 0);
    written_.resize(static_cast<std::size_t>(count));
    return;
  }
  bandRowBytes_ = std::size_t{3} * static_cast<std::size_t>(std::max(columnsTo_ - columnsFrom_, 0));
  const std::size_t bandBytes = std::min(kDecodedBandBytes, settings.budget.bandBytes);
  // With 1000 columns a row takes 3000 bytes, so 4 MiB hold 1398 rows, or fewer when the budget or
  // the picture's height is smaller. At least one row always fits, and a row of no bytes does not
  // divide by zero.
  bandCapacity_ = static_cast<int>(std::max<std::size_t>(1, bandBytes / std::max<std::size_t>(bandRowBytes_, 1)));
  bandCapacity_ = std::min(bandCapacity_, std::max(1, layout_.Height()));
  for (Band& band : bands_) {
    band.pixels.resize(bandRowBytes_ * static_cast<std::size_t>(bandCapacity_));
    band.rows.reserve(static_cast<std::size_t>(bandCapacity_));
  }
  workers_.Run([&](int part) { strips_.Open(part, bandCapacity_); });
  // Started last: the thread uses the bands and open strips, and a constructor that throws earlier
  // leaves no thread to join.
  writer_ = std::thread([this] { WriteBands(); });
}

// A band already submitted is still written before the thread ends; rows gathered since then are
// dropped unless Commit was called.
RowStrips::~RowStrips() {
  if (!writer_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

// Takes one decoded row, which is a shown column when transposed and a shown row otherwise; those
// outside the kept rectangle are ignored. Calls must come from one thread, as the band being
// filled is touched without the lock, and no row may come twice.
void RowStrips::Row(int y, const std::uint8_t* bgr) {
  if (placement_.Transposed()) {
    const int shownX = placement_.Shown(0, y).first;
    if (shownX < kept_.left || shownX >= kept_.right) return;
    // The strips this column lies in: more than one where they overlap.
    const int c = shownX - kept_.left;
    const int step = layout_.Step();
    // With strips 100 wide starting every 80 columns, column 170 gives lowest 70 / 80 + 1 = 1 and
    // highest 170 / 80 = 2. Columns below the strip width are handled apart because division
    // rounds a negative quotient towards zero.
    const int lowest = std::max(first_, c < layout_.StripWidth() ? 0 : (c - layout_.StripWidth()) / step + 1);
    const int highest = std::min(first_ + count_ - 1, c / step);
    for (int k = lowest; k <= highest; ++k) {
      const int within = c - layout_.FirstColumn(k);
      if (within < 0 || within >= layout_.ColumnsOf(k)) continue;
      std::uint8_t* strip = TurnedStrip(k);
      const std::size_t column = std::size_t{3} * static_cast<std::size_t>(within);
      for (int shownY = kept_.top; shownY < kept_.bottom; ++shownY) {
        const int x = placement_.Decoded(shownX, shownY).first;
        std::memcpy(strip + layout_.RowOffset(k, shownY - kept_.top) + column,
                    bgr + std::size_t{3} * static_cast<std::size_t>(x), 3);
      }
      TurnedBuffer& buffer = turned_[k];
      // Writing a strip as soon as its last column arrives frees its memory, so only strips partly
      // filled are held.
      if (++buffer.columns == layout_.ColumnsOf(k)) FinishTurnedStrip(k);
    }
    return;
  }

  const int shownY = placement_.Shown(0, y).second;
  if (shownY < kept_.top || shownY >= kept_.bottom) return;
  // The kept columns the strips being written take, in the order shown.
  const int from = kept_.left + columnsFrom_;
  const int to = kept_.left + columnsTo_;
  Band& band = bands_[filling_];
  if (to > from) {
    std::uint8_t* out = band.pixels.data() + band.rows.size() * bandRowBytes_;
    if (!placement_.MirrorsX()) {
      std::memcpy(out, bgr + std::size_t{3} * static_cast<std::size_t>(from), std::size_t{3} * static_cast<std::size_t>(to - from));
    } else {
      // Mirrored pixels are copied one by one: in a picture 10 wide, shown column 0 comes from
      // decoded column 9.
      for (int shownX = from; shownX < to; ++shownX, out += 3) {
        std::memcpy(out, bgr + std::size_t{3} * static_cast<std::size_t>(placement_.DecodedWidth() - 1 - shownX), 3);
      }
    }
  }
  band.rows.push_back(shownY);
  if (static_cast<int>(band.rows.size()) == bandCapacity_) SubmitBand();
}

// Needs the lock held. A writer's error surfaces here, on the calling thread, and stays set, so
// later calls throw it too.
void RowStrips::WaitForWriter(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return writing_ < 0; });
  if (writeError_) std::rethrow_exception(writeError_);
}

// Blocks while the previous band is still being written, so at most one band is written while the
// other fills.
void RowStrips::SubmitBand() {
  if (bands_[filling_].rows.empty()) return;
  {
    std::unique_lock lock(mutex_);
    WaitForWriter(lock);
    writing_ = filling_;
  }
  changed_.notify_all();
  filling_ ^= 1;
  // The thread has let go of this one: it wrote it before taking the other.
  bands_[filling_].rows.clear();
}

void RowStrips::WriteBands() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return finished_ || writing_ >= 0; });
    // Reached only when finished with no band waiting, so a submitted band is not lost.
    if (writing_ < 0) return;
    const Band& band = bands_[writing_];
    // The band is read without the lock, as the calling thread leaves it alone until writing_ is
    // negative again.
    lock.unlock();
    std::exception_ptr error;
    try {
      WriteBand(band);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    // Keeps the first error; letting it leave the thread's function would end the process.
    if (error && !writeError_) writeError_ = error;
    writing_ = -1;
    changed_.notify_all();
  }
}

// Rows may arrive bottom first, so each pointer is placed by its position in the picture. With
// kept top 5, rows 9, 8, 7 give from 2 and to 5, and row 9 lands in slot 2. A gap between rows
// would overrun the slots.
void RowStrips::WriteBand(const Band& band) {
  // The band's rows follow each other in the picture, up or down it.
  const auto [low, high] = std::minmax_element(band.rows.begin(), band.rows.end());
  const int from = *low - kept_.top;
  const int to = *high - kept_.top + 1;
  bandRows_.resize(band.rows.size());
  for (std::size_t j = 0; j < band.rows.size(); ++j) {
    bandRows_[static_cast<std::size_t>(band.rows[j] - kept_.top - from)] = band.pixels.data() + j * bandRowBytes_;
  }
  strips_.StartBand();
  workers_.Run([&](int part) { strips_.WriteBand(from, to, bandRows_.data(), RowFormat::kBgr, columnsFrom_, part); });
}

// On first use the whole strip is laid out without picture pixels, so columns that never arrive
// keep that filling.
std::uint8_t* RowStrips::TurnedStrip(int k) {
  TurnedBuffer& buffer = turned_[k];
  if (buffer.bytes.empty()) {
    buffer.bytes.resize(layout_.FileBytesOf(k));
    layout_.WriteHeader(buffer.bytes.data(), k);
    for (int row = 0; row < layout_.Height(); ++row) {
      layout_.FillRow(buffer.bytes.data() + layout_.RowOffset(k, row), nullptr, 0, k);
    }
  }
  return buffer.bytes.data();
}

// The strip must have a buffer in turned_. Marking it written keeps Commit from writing it again.
void RowStrips::FinishTurnedStrip(int k) {
  const auto it = turned_.find(k);
  strips_.WriteWhole(k, it->second.bytes.data());
  written_[static_cast<std::size_t>(k - first_)] = true;
  turned_.erase(it);
}

void RowStrips::Commit(const CutSettings& settings) {
  if (writer_.joinable()) {
    SubmitBand();
    std::unique_lock lock(mutex_);
    // SubmitBand returns while its band is still being written; this second wait ensures that it
    // is finished, and any error thrown, before strips are named.
    WaitForWriter(lock);
  } else {
    // Strips the turned rows do not reach (the white one past the picture's end) are written now.
    for (int k = first_; k < first_ + count_; ++k) {
      if (!written_[static_cast<std::size_t>(k - first_)]) {
        TurnedStrip(k);
        FinishTurnedStrip(k);
      }
    }
  }
  std::exception_ptr error;
  strips_.Name(settings, error);
  if (error) std::rethrow_exception(error);
}

}  // namespace picture
