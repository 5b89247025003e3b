// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// A decoded picture as a source of bands for the strip engine: its rows
// pulled from the decoder once each, in the decoder's order from the top,
// and the decoding finished with the last band, before any strip is named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture/BorderClearing.h"
#include "picture/StripBands.h"
#include "picture/TurnedStrips.h"

namespace decoding {

// One decoding of the picture as the cut pulls it. Each throws the error
// the cut reports, naming the file.
class DecodedRows {
 public:
  virtual ~DecodedRows() = default;
  // The next `count` decoded rows, from the top, as blue, green, red bytes.
  virtual void Next(int count, std::uint8_t* const* rows) = 0;
  // After the last row: throws unless the decoder saw all of the picture's
  // data and lost no pixel.
  virtual void Finish() = 0;
  // Throws when the file changed since it was opened.
  virtual void CheckUnchanged() const = 0;
};

// The kept rectangle (as shown) of a picture whose rows stand as rows
// (placement not Transposed). Bands are asked for in the order the decoder
// gives them: from the bottom where the rows stand upside down.
class DecodedBands final : public picture::BandSource {
 public:
  DecodedBands(DecodedRows& rows, const picture::RowPlacement& placement, const picture::Bounds& kept);

  picture::RowFormat Format() const override { return picture::RowFormat::kBgr; }
  std::size_t RowBytes() const override { return rowBytes_; }
  bool BottomUp() const override { return placement_.MirrorsY(); }
  // Throws std::logic_error for a band that is not the decoder's next.
  void Load(int from, int to, int slot, std::vector<const std::uint8_t*>& rows) override;
  void Verify() override;

 private:
  // Decodes the next `count` rows into the slot's buffer, from its start.
  void Pull(int count, int slot);
  // Decodes the rows past the kept ones and finishes the decoding.
  void Finish();

  DecodedRows& rows_;
  picture::RowPlacement placement_;
  picture::Bounds kept_;
  std::size_t rowBytes_;  // a whole decoded row
  int next_ = 0;          // the decoded row to pull next
  bool finished_ = false;
  std::vector<std::uint8_t> buffers_[2];
  std::vector<std::uint8_t*> pointers_;
};

}  // namespace decoding
