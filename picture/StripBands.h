// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The one engine that turns a picture's rows into strip files, whatever gives
// the rows: a BMP file's own rows, a decoder's, or the window's picture in
// memory. Rows come a band at a time, each band is read once, and every strip
// gets its share of the band in one write at its place in the file. The
// workers split the strips, never the reads, so a cut costs the same reads
// and writes on one core as on many.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "picture/StripLayout.h"
#include "picture/Strips.h"
#include "platform/system/FileIO.h"

namespace picture {

// How a row's pixels are stored: blue, green, red bytes, or 32-bit Pixels.
enum class RowFormat { kBgr, kPixels };

// The threads a cut shares its bands among, the calling thread one of them.
class BandWorkers {
 public:
  // Starts threads - 1 threads, fewer where the system has no more.
  explicit BandWorkers(int threads);
  ~BandWorkers();
  BandWorkers(const BandWorkers&) = delete;
  BandWorkers& operator=(const BandWorkers&) = delete;

  int Count() const { return static_cast<int>(threads_.size()) + 1; }
  // Runs job(part) for every part from 0 to Count() - 1, part 0 on this
  // thread, and returns once all have; then throws what the first that failed threw.
  void Run(const std::function<void(int part)>& job);

 private:
  void Work(int part);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable finished_;
  const std::function<void(int)>* job_ = nullptr;  // guarded by mutex_, as are the four below
  std::uint64_t round_ = 0;
  int running_ = 0;
  std::exception_ptr error_;
  bool stop_ = false;
};

// How many strip files may be open at once: the budget's strips in flight.
// Strips past it are parked between their pieces.
int StripsInFlight(const CutSettings& settings);

// The threads a cut that writes `work` bytes of strips takes: the budget's,
// but none for too little work to pay for it.
int CutThreads(const CutSettings& settings, std::size_t work);

// Strips first to first + count - 1 of a layout, as new files without names
// that are filled a band of rows at a time, then named in order. However
// many they are, all are in flight at once: those past the open files
// allowed are parked (PendingFile::Park) between their pieces.
class StripBands {
 public:
  // Named as the settings say; parts: how many workers share each band.
  // The files are made by Open.
  StripBands(const StripLayout& layout, int first, int count, const std::string& pathText, const CutSettings& settings,
             int parts);
  ~StripBands();
  StripBands(const StripBands&) = delete;
  StripBands& operator=(const StripBands&) = delete;

  int First() const { return first_; }
  int Count() const { return count_; }

  // Makes this part's share of the new files, the workers sharing the calls,
  // and its room for a piece of a strip in bands of up to bandRows rows.
  void Open(int part, int bandRows);

  // Readies the strips for a new band; namedAsWritten for the last band
  // when WriteLastBandAndName will write it.
  void StartBand(bool namedAsWritten = false);
  // Writes rows from to to - 1 of the picture (0 is the top) into the
  // strips, each part taking the next strip not yet taken. rows[y - from] is row y from picture column
  // `column`, in the format given; columns before it are never looked at.
  void WriteBand(int from, int to, const std::uint8_t* const* rows, RowFormat format, int column, int part);
  // The same for the last band; part 0, this thread, also names the strips
  // in order as they are written, stopping at the first that fails, and
  // returns how many have their names, with that strip's error.
  int WriteLastBandAndName(int from, int to, const std::uint8_t* const* rows, RowFormat format, int column, int part,
                           const CutSettings& settings, std::exception_ptr& error);
  // The whole file of strip k, its header included.
  void WriteWhole(int k, const std::uint8_t* file);

  // Names the strips in order, stopping at the first that could not be
  // written or named: no later strip takes its name. Returns how many have
  // their names, with that strip's error.
  int Name(const CutSettings& settings, std::exception_ptr& error);

 private:
  struct Strip {
    std::unique_ptr<PendingFile> file;
    std::exception_ptr error;  // the first write that failed
    bool written = false;      // in this band, guarded by doneMutex_
  };
  // Writes the next strip not taken in the band; false when none is left.
  bool WriteOne(int from, int to, const std::uint8_t* const* rows, RowFormat format, int column, int part);
  std::exception_ptr NameStrip(int i, ReplacedFileReleaser& releaser, const CutSettings& settings);
  // Makes strip i's new file.
  void MakeFile(int i);
  // Closes strip i's file until its next piece, if it is past those that stay open.
  void PutAside(int i);
  void Fill(int k, int from, int to, const std::uint8_t* const* rows, RowFormat format, int column,
            std::uint8_t* out) const;

  const StripLayout& layout_;
  int first_;
  int count_;
  int parts_;
  const std::string& pathText_;
  const CutSettings& settings_;
  // Strips 0 to resident_ - 1 stay open until named; the rest, where the
  // open files allowed are fewer than the strips, are made by their first
  // band and parked after each piece. Those named first stay open, as
  // naming a parked strip opens it again; a parked strip costs a link, an
  // open, fstat and close a band, far less than reading the picture again.
  // In a last band whose strips are named as they are written, a strip
  // less than resident_ past the last one named is not parked: no more than
  // resident_ are open, and naming it soon needs no open again.
  int resident_ = 0;
  bool namedAsWritten_ = false;  // set for the band by StartBand
  std::atomic<int> named_{0};    // strips named so far, while namedAsWritten_
  std::vector<Strip> strips_;
  std::vector<FileBytes> scratch_;  // a part's
  std::atomic<int> next_{0};  // the next strip of the band to take
  std::mutex doneMutex_;
  std::condition_variable doneChanged_;
};

// Rows that can be had in any order: a BMP file's, a picture in memory.
class BandSource {
 public:
  virtual ~BandSource() = default;
  virtual RowFormat Format() const = 0;
  // What a source row takes in memory, which bounds a band's rows.
  virtual std::size_t RowBytes() const = 0;
  // Whether bands are best taken from the bottom up, as a file stores them.
  virtual bool BottomUp() const { return false; }
  // Makes rows from to to - 1 readable until Release, putting where each
  // starts (at picture column 0) in rows.
  virtual void Load(int from, int to, BandWorkers& workers, std::vector<const std::uint8_t*>& rows) = 0;
  // Lets go of the band; throws when what was read of it is not the picture's.
  virtual void Release() {}
  // Throws when the picture changed while it was read; asked before strips are named.
  virtual void CheckUnchanged() const {}
  // Whether what Load gives is final, so that strips may be named before
  // Release: true unless the rows are mapped from a file that may shrink.
  virtual bool Settled() const { return true; }
};

// Cuts the layout's strips, named after pathText, from the source's rows in
// bands of about bandBytes, on CutThreads workers, in one pass over the
// rows whatever the open-file limit: each band is read once and every strip
// gets its piece of it, and the strips are named in order once their last
// band is in. Stops at the first strip that cannot be saved: no later strip
// takes its name. Returns that strip's index, with its error, or the number
// of strips. What the source throws passes through, no strip named.
int CutInBands(const StripLayout& layout, const std::string& pathText, const CutSettings& settings,
               BandSource& source, std::size_t bandBytes, std::exception_ptr& error);

}  // namespace picture
