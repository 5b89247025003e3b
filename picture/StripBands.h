// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The one engine that turns a picture's rows into strip files, whatever gives
// the rows: a BMP file's own rows, a decoder's, or the window's picture in
// memory. Rows come a band at a time, each band is read once, and every strip
// gets its share of the band in one write at its place in the file, all but
// the bytes past its last aligned offset, which go with the next band's. The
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
#include <vector>

#include "picture/StripLayout.h"
#include "picture/Strips.h"
#include "platform/system/BandWorkers.h"
#include "platform/system/FileIO.h"

namespace picture {

// How a row's pixels are stored: blue, green, red bytes, or 32-bit Pixels.
enum class RowFormat { kBgr, kPixels };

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
  // in order as they are written, as Name does, and returns how many have
  // their names, with the error that stopped it.
  int WriteLastBandAndName(int from, int to, const std::uint8_t* const* rows, RowFormat format, int column, int part,
                           const CutSettings& settings, const std::function<void()>& verify, std::exception_ptr& error);
  // The whole file of strip k, its header included.
  void WriteWhole(int k, const std::uint8_t* file);

  // Names the strips in order, calling verify before each, stopping at the
  // first that could not be written or named or whose verify throws: no
  // later strip takes its name. Returns how many have their names, with the
  // error that stopped it.
  int Name(const CutSettings& settings, const std::function<void()>& verify, std::exception_ptr& error);

 private:
  struct Strip {
    std::unique_ptr<PendingFile> file;
    std::exception_ptr error;  // the first write that failed
    bool written = false;      // in this band, guarded by doneMutex_
    // The file's bytes from carriedFrom on, `held` of them in its part of
    // carries_, kept back until the next piece takes them to an offset of
    // the alignment; filled: its bytes written or held.
    std::size_t carriedFrom = 0;
    std::size_t held = 0;
    std::size_t filled = 0;
  };
  // Writes the next strip not taken in the band; false when none is left.
  bool WriteOne(int from, int to, const std::uint8_t* const* rows, RowFormat format, int column, int part);
  // Writes a piece of strip i's file at offset, all but the bytes past the
  // piece's last multiple of align_ when the next piece follows on.
  void WritePiece(int i, std::size_t offset, const std::uint8_t* piece, std::size_t size);
  std::exception_ptr NameStrip(int i, ReplacedFileReleaser& releaser, const CutSettings& settings,
                               const std::function<void()>& verify);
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
  // Where the pieces of a strip that take several end in its file, but for
  // the last; 0 for where they fall. The system keeps the file's pages in
  // blocks of up to its alignment, each write ending mid-block splits them.
  std::size_t align_ = 0;
  FileBytes carries_;  // align_ bytes a strip, made with the parts' scratch
  std::atomic<int> next_{0};  // the next strip of the band to take
  std::mutex doneMutex_;
  std::condition_variable doneChanged_;
};

// Where the rows of a picture come from: a BMP file's, a decoder's, the
// window's picture in memory. CutInBands asks every source the same way:
//
// - Load hands out rows from to to - 1, bands following each other in the
//   order BottomUp says, each into one of two slots. Band n + 1 is loaded
//   into one slot before band n, in the other, is written into the strips
//   (while the other workers write it), so a source holds two bands at
//   most: a slot's rows stay readable until the next Load into that slot.
//   Whether a band is read, mapped or decoded is the source's own affair.
//   What Load throws ends the cut, no strip named.
// - Verify throws when what was handed out is not the picture: a file that
//   changed or shrank under its rows, a decoder that failed or lost pixels.
//   It is asked before each strip takes its name.
//
// Every call comes from the thread that called CutInBands, so a decoder
// behind a source runs on one thread whatever the workers. What the driver
// keeps in return: a strip is named only after its last piece was written
// and the source was verified; strips are named in order; and the first
// failure (a strip not written, a name refused, Verify throwing) stops all
// naming, so no later strip takes its name.
class BandSource {
 public:
  virtual ~BandSource() = default;
  virtual RowFormat Format() const = 0;
  // What a source row takes in memory, which bounds a band's rows.
  virtual std::size_t RowBytes() const = 0;
  // Whether bands are taken from the bottom up, as a file stores them.
  virtual bool BottomUp() const { return false; }
  // Makes rows from to to - 1 readable in slot 0 or 1 until the next Load
  // into it, putting where each starts (at picture column 0) in rows.
  virtual void Load(int from, int to, int slot, std::vector<const std::uint8_t*>& rows) = 0;
  // Throws when what was handed out is not the picture's.
  virtual void Verify() = 0;
};

// Cuts the layout's strips, named after pathText, from the source's rows in
// bands of about bandBytes / 2 (two are in hand at once), on CutThreads
// workers, in one pass over the rows whatever the open-file limit: each band
// is loaded once, while the other workers write the band before it (on one
// worker, just before it writes that band), and every strip gets its piece
// of it; the strips are named in order as the source's contract says. Returns the
// index of the strip whose naming failed, with its error, or the number of
// strips. What the source's Load throws passes through, no strip named.
int CutInBands(const StripLayout& layout, const std::string& pathText, const CutSettings& settings,
               BandSource& source, std::size_t bandBytes, std::exception_ptr& error);

}  // namespace picture
