// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The decoder of the formats libvips reads, as the module gives it to
// velmora-cut; tests, benchmarks and fuzzers link it in.
#pragma once

#include "decoding/Decoder.h"

namespace decoding {

const Decoder& LibvipsDecoder();

}  // namespace decoding
