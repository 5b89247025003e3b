// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Clearing the border of an uncompressed BMP file and cutting it into strips
// straight from the file's rows, without building the picture: memory stays
// bounded whatever the picture's size, and the strips are byte for byte those
// that loading the picture and cutting it gives.
#pragma once

#include <memory>
#include <string>

#include "picture/BorderClearing.h"
#include "picture/StripBands.h"
#include "picture/Strips.h"
#include "platform/image/BmpFormat.h"
#include "platform/system/FileIO.h"
#include "platform/system/FileIdentity.h"

namespace picture {

class StreamedBmp {
 public:
  // Opens a BMP file to be read a few rows at a time. Returns null for a file
  // whose pixels are not stored row by row (RLE, an embedded JPEG or PNG) or
  // that is empty: those are loaded whole. Throws EFOpenError when the file
  // cannot be read and EInvalidGraphic when it is no valid bitmap, with the
  // messages TPicture::LoadFromFile gives.
  static std::unique_ptr<StreamedBmp> Open(const std::string& fileName);
  ~StreamedBmp();

  int Width() const { return rows_->Width(); }
  int Height() const { return rows_->Height(); }

  // The colour value of pixel (x, y), or -1 outside the picture, as a click
  // on it picks.
  TColor PixelAt(int x, int y) const;

  // The rectangle Clear Border keeps for the colour named by colourText
  // (white when the text is no integer), within the tolerance; throws
  // EInvalidOperation as ClearBorder does when every pixel has that colour.
  Bounds KeptBounds(const std::string& colourText, int tolerance = 0) const;

  // Cuts the kept rectangle as CutIntoStrips cuts the picture cropped to it:
  // the same files under the same names, the same warning for a narrow
  // picture, and the same stop at the first strip that cannot be saved.
  // The rows are read or mapped from the file a band of about bandBytes / 2
  // at a time, two in hand at once, each band read once and written into
  // every strip (see CutInBands).
  // Settings may ask for other strip widths and fewer threads.
  static constexpr std::size_t kBandBytes = picture::kBandBytes;
  void CutIntoStrips(const Bounds& kept, const std::string& pathText, const WarnFunction& warn,
                     std::size_t bandBytes = kBandBytes, const CutSettings& settings = {}) const;

 private:
  StreamedBmp(const std::string& fileName, std::unique_ptr<InputFile> file, const FileIdentity& identity);

  // Throws, naming the file, when it has been changed or replaced since it was opened.
  void CheckUnchanged() const;
  // Runs read, turning a file that became shorter into an error naming it.
  template <typename Read>
  auto Reading(Read&& read) const;

  std::string fileName_;
  std::unique_ptr<InputFile> file_;
  // What the file was when it was opened; a change while the strips are read
  // means they may mix two pictures.
  FileIdentity identity_;
  std::unique_ptr<BmpRowReader> rows_;
};

}  // namespace picture
