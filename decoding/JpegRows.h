// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// JPEG pixels decoded by libjpeg under our own error manager, so that every
// warning it gives is seen and weighed, on this thread, whatever libvips'
// threads do: libvips' own JPEG loader looks at libjpeg's warnings only
// before each region it decodes and never reads the stream to its end, so
// damage in the last region decoded went unseen. libvips still reads the
// header (orientation, ICC profile) and converts the colours.
#pragma once

#include <vips/vips.h>

#include <memory>
#include <string>

#include "decoding/Decoder.h"

namespace decoding {

// Whether libjpeg's warning (its msg_code, a JWRN_ value), given before the
// first scan's data or after it began, means that pixels were made up where
// data was lost or out of step; those that do refuse the picture.
bool JpegWarningLosesPixels(int messageCode, bool pastHeader);

// Starts decoding the JPEG in the open file from its start, its colours
// converted as `header` (libvips' reading of the same file's header, which
// outlives the decoding) says, on `threads` threads, its rows pulled as
// ShownRows gives them. A warning that loses no pixel goes to `flaw`, each
// kind once; any other, or the data ending before the end of the picture's
// last scan, refuses it. Null, the reason told, when it cannot start.
std::unique_ptr<Decoding> OpenJpeg(int descriptor, VipsImage* header, const FlawFunction& flaw, int threads,
                                   std::string& reason);

}  // namespace decoding
