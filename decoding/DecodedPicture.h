// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// A picture in one of the formats libvips reads for us (PNG, JPEG, TIFF,
// WebP, GIF, HEIF/AVIF, JPEG XL), decoded a band of rows at a time from the
// top and never held whole: its pixels are those a viewer shows, in sRGB,
// stood up as the photo's orientation says, 8 bits a channel, transparent
// parts over white.
#pragma once

#include <memory>
#include <string>

#include "picture/BorderClearing.h"
#include "picture/Strips.h"

namespace decoding {

class DecodedPicture {
 public:
  // Opens the file and reads its header. Throws EFOpenError when it cannot be
  // read and EInvalidGraphic, naming the file and its extension, when it is
  // none of the formats. A flaw that loses no pixel, found by a decoding
  // that succeeds, is told to `warn`, each once. Every decoding of it shares
  // its colour conversion among `threads` threads (a cut's budget's).
  static std::unique_ptr<DecodedPicture> Open(const std::string& fileName, picture::WarnFunction warn = {},
                                              int threads = 1);
  ~DecodedPicture();
  DecodedPicture(const DecodedPicture&) = delete;
  DecodedPicture& operator=(const DecodedPicture&) = delete;

  // The size shown, after the orientation.
  int Width() const;
  int Height() const;
  // "PNG", "JPEG"...
  const char* FormatName() const;
  // Whether its rows stand as columns when shown (a photo taken sideways).
  bool Turned() const;
  // Pages or frames after the first, which are not cut.
  int PagesLeftOut() const;

  // The colour value of pixel (x, y) as shown, or -1 outside the picture.
  // Decodes the rows down to it.
  TColor PixelAt(int x, int y) const;

  // The rectangle that clearing the border of the colour keeps, in one
  // decoding of the picture; throws EInvalidOperation when nothing is left.
  picture::Bounds KeptBounds(const picture::BorderColour& colour) const;

  // Cuts the kept rectangle into strips as StreamedBmp does a BMP's, in one
  // decoding whatever the open-file limit (strips past it are parked). The
  // strips are named only once the whole picture has been decoded, so a
  // damaged file names none.
  void CutIntoStrips(const picture::Bounds& kept, const std::string& pathText, const picture::WarnFunction& warn,
                     const picture::CutSettings& settings) const;

  // What the source file keeps of the picture.
  struct State;

 private:
  explicit DecodedPicture(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace decoding
