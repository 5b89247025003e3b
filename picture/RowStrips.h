// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Strips filled from a picture's rows as a decoder gives them, once each from
// the top, so that the picture is never held whole. The decoder's rows may
// stand otherwise in the picture shown (a photo taken sideways): the strips
// are cut from the picture as a viewer shows it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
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
  // Whether x counts from the right, in the decoded rows' own terms.
  bool MirrorsX() const;
  int ShownWidth() const { return Transposed() ? height_ : width_; }
  int ShownHeight() const { return Transposed() ? width_ : height_; }

  // Where decoded pixel (x, y) is shown, and the reverse.
  std::pair<int, int> Shown(int x, int y) const;
  std::pair<int, int> Decoded(int shownX, int shownY) const;
  // The rectangle shown of a rectangle of decoded pixels.
  Bounds ShownBounds(const Bounds& decoded) const;

 private:
  bool MirrorsY() const;  // y counts from the bottom

  int width_;
  int height_;
  int orientation_;
};

// Writes strips first to first + count - 1 of the kept rectangle of the
// picture shown, cut as the settings say, from the decoded rows given to Row
// in order: a band of rows is gathered while the one before is written into
// every strip (StripBands). The strips are new files without names until
// Commit names them all, in order, so that a picture whose decoding fails
// names none. Every strip written at once holds an open file.
class RowStrips {
 public:
  RowStrips(const RowPlacement& placement, const Bounds& kept, int first, int count, const std::string& pathText,
            const CutSettings& settings);
  ~RowStrips();
  RowStrips(const RowStrips&) = delete;
  RowStrips& operator=(const RowStrips&) = delete;

  // Decoded row y as blue, green, red bytes, DecodedWidth() pixels; y goes
  // from 0 up by one at each call.
  void Row(int y, const std::uint8_t* bgr);
  // Names the strips once every row has been given; stops at the first that
  // cannot be named, which throws, the earlier ones keeping their names.
  void Commit(const CutSettings& settings);

 private:
  // A band of the shown rows' kept columns, to be written to every strip in
  // one piece each.
  struct Band {
    FileBytes pixels;
    std::vector<int> rows;  // the shown row of each row in the band
  };
  // Hands the band being filled to the writing thread and takes the other
  // one, once the thread is done with it: the decoder fills one band while
  // the other is written.
  void SubmitBand();
  void WaitForWriter(std::unique_lock<std::mutex>& lock);
  void WriteBands();
  void WriteBand(const Band& band);
  std::uint8_t* TurnedStrip(int k);
  void FinishTurnedStrip(int k);

  RowPlacement placement_;
  Bounds kept_;
  StripLayout layout_;
  int first_;
  int count_;
  BandWorkers workers_;
  StripBands strips_;
  int columnsFrom_;  // the kept columns the strips take
  int columnsTo_;

  // Rows that stand as rows.
  Band bands_[2];
  int filling_ = 0;
  int bandCapacity_ = 0;
  std::size_t bandRowBytes_ = 0;
  std::vector<const std::uint8_t*> bandRows_;  // the writing thread's
  std::mutex mutex_;
  std::condition_variable changed_;
  int writing_ = -1;  // the band the thread writes, guarded by mutex_ as are the two below
  bool finished_ = false;
  std::exception_ptr writeError_;
  std::thread writer_;

  // Rows that stand as columns: the strips they reach, held whole until full.
  struct TurnedBuffer {
    std::vector<std::uint8_t> bytes;
    int columns = 0;  // filled so far
  };
  std::map<int, TurnedBuffer> turned_;
  std::vector<bool> written_;  // strip first_ + i at i
};

}  // namespace picture
