// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "decoding/DecodedBands.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace decoding {

DecodedBands::DecodedBands(DecodedRows& rows, const picture::RowPlacement& placement, const picture::Bounds& kept)
    : rows_(rows),
      placement_(placement),
      kept_(kept),
      rowBytes_(std::size_t{3} * static_cast<std::size_t>(placement.DecodedWidth())) {}

void DecodedBands::Pull(int count, int slot) {
  std::vector<std::uint8_t>& buffer = buffers_[slot];
  const std::size_t bytes = rowBytes_ * static_cast<std::size_t>(count);
  if (buffer.size() < bytes) buffer.resize(bytes);
  pointers_.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    pointers_[static_cast<std::size_t>(i)] = buffer.data() + rowBytes_ * static_cast<std::size_t>(i);
  }
  if (count > 0) rows_.Next(count, pointers_.data());
  next_ += count;
}

void DecodedBands::Finish() {
  // Every row is decoded, kept or not: only then has the decoder seen all the data.
  const int height = placement_.DecodedHeight();
  std::vector<std::uint8_t> row(rowBytes_);
  std::uint8_t* const rows[] = {row.data()};
  for (; next_ < height; ++next_) rows_.Next(1, rows);
  rows_.Finish();
  finished_ = true;
}

void DecodedBands::Load(int from, int to, int slot, std::vector<const std::uint8_t*>& rows) {
  const int height = placement_.DecodedHeight();
  const bool upsideDown = placement_.MirrorsY();
  // The band's decoded rows, and where the kept ones begin in the decoder's order.
  const int first = upsideDown ? height - (kept_.top + to) : kept_.top + from;
  const int start = upsideDown ? height - kept_.bottom : kept_.top;
  const int end = upsideDown ? height - kept_.top : kept_.bottom;
  if (finished_ || first != std::max(next_, start)) {
    throw std::logic_error("rows were asked for out of the decoder's order");
  }
  // The rows before the kept ones are decoded and dropped.
  if (next_ < first) {
    std::vector<std::uint8_t> skipped(rowBytes_);
    std::uint8_t* const row[] = {skipped.data()};
    for (; next_ < first; ++next_) rows_.Next(1, row);
  }
  const int count = to - from;
  Pull(count, slot);
  std::uint8_t* const buffer = buffers_[slot].data();
  const std::size_t left = std::size_t{3} * static_cast<std::size_t>(kept_.left);
  for (int i = 0; i < count; ++i) {
    std::uint8_t* row = buffer + rowBytes_ * static_cast<std::size_t>(i);
    if (placement_.MirrorsX()) {
      // Reversed in place, it is indexed by the column shown.
      for (std::uint8_t *a = row, *b = row + rowBytes_ - 3; a < b; a += 3, b -= 3) {
        std::swap_ranges(a, a + 3, b);
      }
    }
    rows[static_cast<std::size_t>(upsideDown ? count - 1 - i : i)] = row + left;
  }
  if (next_ == end) Finish();
}

void DecodedBands::Verify() {
  if (!finished_) Finish();
  rows_.CheckUnchanged();
}

}  // namespace decoding
