// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "picture/TurnedStrips.h"

#include <algorithm>
#include <cstring>

#include "platform/image/BmpFormat.h"

namespace picture {

// Maps pixels between a decoder's rows and the picture shown, and cuts strips when each decoded
// row is a shown column. Row copies its column into every strip that covers it; a strip is set up
// at its first column, and written and dropped at its last. Commit comes after the final row: it
// writes the strips still unwritten, then has them all named.
RowPlacement::RowPlacement(int decodedWidth, int decodedHeight, int orientation)
    : width_(decodedWidth), height_(decodedHeight), orientation_(orientation >= 1 && orientation <= 8 ? orientation : 1) {}

bool RowPlacement::MirrorsX() const { return orientation_ == 2 || orientation_ == 3 || orientation_ == 7 || orientation_ == 8; }
bool RowPlacement::MirrorsY() const { return orientation_ == 3 || orientation_ == 4 || orientation_ == 6 || orientation_ == 7; }

// Mirrors in decoded terms first, then swaps. For 4 x 3 decoded pixels at orientation 6, (0, 0)
// mirrors to (0, 2) and is shown at (2, 0).
std::pair<int, int> RowPlacement::Shown(int x, int y) const {
  const int xx = MirrorsX() ? width_ - 1 - x : x;
  const int yy = MirrorsY() ? height_ - 1 - y : y;
  return Transposed() ? std::pair{yy, xx} : std::pair{xx, yy};
}

// Undoes the swap before the mirroring, the opposite order to Shown: (2, 0) becomes (0, 2), then
// (0, 0).
std::pair<int, int> RowPlacement::Decoded(int shownX, int shownY) const {
  const int xx = Transposed() ? shownY : shownX;
  const int yy = Transposed() ? shownX : shownY;
  return {MirrorsX() ? width_ - 1 - xx : xx, MirrorsY() ? height_ - 1 - yy : yy};
}

Bounds RowPlacement::ShownBounds(const Bounds& decoded) const {
  // Right and bottom are exclusive, so the corners mapped are pixels inside. Mirroring can
  // exchange them, hence the min and max.
  const auto [x0, y0] = Shown(decoded.left, decoded.top);
  const auto [x1, y1] = Shown(decoded.right - 1, decoded.bottom - 1);
  return Bounds{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1};
}

TurnedStrips::TurnedStrips(const RowPlacement& placement, const Bounds& kept, const std::string& pathText,
                           const CutSettings& settings)
    : placement_(placement),
      kept_(kept),
      layout_(CutLayout(settings, kept.right - kept.left, kept.bottom - kept.top)),
      // Each strip is written once, whole, on this thread.
      strips_(layout_, 0, layout_.Strips(), pathText, settings, 1),
      written_(static_cast<std::size_t>(layout_.Strips())) {
  strips_.Open(0, 0);
}

TurnedStrips::~TurnedStrips() = default;

void TurnedStrips::Row(int y, const std::uint8_t* bgr) {
  // With rows and columns swapped, the shown column depends on y alone, so any x would do here.
  const int shownX = placement_.Shown(0, y).first;
  if (shownX < kept_.left || shownX >= kept_.right) return;
  // The strips this column lies in: more than one where they overlap.
  const int c = shownX - kept_.left;
  const int step = layout_.Step();
  // With strips 44 wide and a step of 40, column 42 lies in strips 0 and 1, column 44 in strip 1
  // only.
  const int lowest = c < layout_.StripWidth() ? 0 : (c - layout_.StripWidth()) / step + 1;
  const int highest = std::min(layout_.Strips() - 1, c / step);
  for (int k = lowest; k <= highest; ++k) {
    const int within = c - layout_.FirstColumn(k);
    if (within < 0 || within >= layout_.ColumnsOf(k)) continue;
    std::uint8_t* strip = Strip(k);
    const std::size_t column = std::size_t{3} * static_cast<std::size_t>(within);
    for (int shownY = kept_.top; shownY < kept_.bottom; ++shownY) {
      const int x = placement_.Decoded(shownX, shownY).first;
      std::memcpy(strip + layout_.RowOffset(k, shownY - kept_.top) + column,
                  bgr + std::size_t{3} * static_cast<std::size_t>(x), 3);
    }
    // The count relies on each row coming once. Finish frees the bytes that strip points to.
    if (++held_[k].columns == layout_.ColumnsOf(k)) Finish(k);
  }
}

std::uint8_t* TurnedStrips::Strip(int k) {
  Held& held = held_[k];
  if (held.bytes.empty()) {
    held.bytes.resize(layout_.FileBytesOf(k));
    layout_.WriteHeader(held.bytes.data(), k);
    for (int row = 0; row < layout_.Height(); ++row) {
      layout_.FillRow(held.bytes.data() + layout_.RowOffset(k, row), nullptr, 0, k);
    }
  }
  return held.bytes.data();
}

void TurnedStrips::Finish(int k) {
  // The entry must exist: both callers go through Strip(k) first.
  const auto it = held_.find(k);
  strips_.WriteWhole(k, it->second.bytes.data());
  written_[static_cast<std::size_t>(k)] = true;
  held_.erase(it);
}

void TurnedStrips::Commit(const CutSettings& settings, const std::function<void()>& verify) {
  // Strips the columns do not reach (the white one past the picture's end) are written now.
  for (int k = 0; k < layout_.Strips(); ++k) {
    if (!written_[static_cast<std::size_t>(k)]) {
      Strip(k);
      Finish(k);
    }
  }
  std::exception_ptr error;
  strips_.Name(settings, verify, error);
  if (error) std::rethrow_exception(error);
}

}  // namespace picture
