// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The decoder linked into the program: for the tests, benchmarks and fuzzers
// that reach it in-process.
#include "decoding/Decoder.h"
#include "decoding/VipsDecoder.h"

namespace decoding {

const Decoder& TheDecoder() { return LibvipsDecoder(); }

}  // namespace decoding
