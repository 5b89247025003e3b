// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Whether a PNG or a GIF ends with the mark that closes it: libvips' loaders
// stop once the pixels are there and never look, so a file cut off right
// after its pixels would otherwise pass without a word.
#pragma once

#include <string>

namespace decoding {

// What is missing from the end of the open file in the format ("PNG",
// "GIF"), in a flaw's words; empty when its end mark is there, or for other
// formats. Reads the file with pread, leaving its offset as it was.
std::string MissingEndMark(int descriptor, const char* format);

}  // namespace decoding
