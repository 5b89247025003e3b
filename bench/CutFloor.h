// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The plainest program that does velmora-cut's job on an uncompressed
// bottom-up 24-bit BMP: the floor its time is measured against.
#pragma once

#include <string>

namespace bench {

// Maps the picture and writes its strips, STEM.part1.bmp and on, each built
// whole in a buffer of its thread's with a copy of constant size per row and
// written with one write() into a new file, on a thread for each core the
// process may use, each thread taking the next strip from a shared counter.
// No checks beyond what keeps it
// from crashing on the benchmark's own files; returns the number of strips
// written, or -1 when the picture cannot be mapped or is not such a BMP.
int CutFloor(const std::string& picture, const std::string& stem);

}  // namespace bench
