// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// How a decoder's rows stand in the picture shown, and the strips of a photo
// taken sideways, whose decoded rows are columns of the picture shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "picture/BorderClearing.h"
#include "picture/StripBands.h"
#include "picture/StripLayout.h"
#include "picture/Strips.h"
#include "platform/system/FileIO.h"

namespace picture {

// How the decoded rows stand in the picture shown, by the eight orientations
// of a photo's EXIF tag: 1 as stored, 2 mirrored left to right, 3 turned
// half round, 4 mirrored top to bottom, 5 to 8 the same four with rows and
// columns swapped (6: turned a quarter clockwise to be seen; 8: a quarter
// anticlockwise).
class RowPlacement {
 public:
  // An orientation outside 1 to 8 counts as 1, as viewers take it.
  RowPlacement(int decodedWidth, int decodedHeight, int orientation);

  int DecodedWidth() const { return width_; }
  int DecodedHeight() const { return height_; }
  bool Transposed() const { return orientation_ >= 5; }
  // Whether x counts from the right, and y from the bottom, in the decoded
  // rows' own terms.
  bool MirrorsX() const;
  bool MirrorsY() const;
  int ShownWidth() const { return Transposed() ? height_ : width_; }
  int ShownHeight() const { return Transposed() ? width_ : height_; }

  // Where decoded pixel (x, y) is shown, and the reverse.
  std::pair<int, int> Shown(int x, int y) const;
  std::pair<int, int> Decoded(int shownX, int shownY) const;
  // The rectangle shown of a rectangle of decoded pixels.
  Bounds ShownBounds(const Bounds& decoded) const;

 private:
  int width_;
  int height_;
  int orientation_;
};

// The strips of the kept rectangle of a picture whose decoded rows are its
// columns (RowPlacement::Transposed), cut as the settings say. The decoded
// rows come in order, each a column shown; a strip is held whole until its
// last column is in, then written at once, so that only the strips a column
// reaches are in memory. The strips are new files without names until
// Commit names them, in order, each after verify: a picture whose decoding
// fails names none.
class TurnedStrips {
 public:
  TurnedStrips(const RowPlacement& placement, const Bounds& kept, const std::string& pathText,
               const CutSettings& settings);
  ~TurnedStrips();
  TurnedStrips(const TurnedStrips&) = delete;
  TurnedStrips& operator=(const TurnedStrips&) = delete;

  // Decoded row y as blue, green, red bytes, DecodedWidth() pixels; y goes
  // from 0 up by one at each call.
  void Row(int y, const std::uint8_t* bgr);
  // Once every row has been given, names the strips as StripBands::Name
  // does, verify asked before each; throws the error that stopped it.
  void Commit(const CutSettings& settings, const std::function<void()>& verify);

 private:
  std::uint8_t* Strip(int k);
  void Finish(int k);

  RowPlacement placement_;
  Bounds kept_;
  StripLayout layout_;
  StripBands strips_;
  // The strips the columns given so far reach, held whole until full.
  struct Held {
    std::vector<std::uint8_t> bytes;
    int columns = 0;  // filled so far
  };
  std::map<int, Held> held_;
  std::vector<bool> written_;  // strip k at k
};

}  // namespace picture
