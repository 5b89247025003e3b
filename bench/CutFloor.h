// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The plainest program that does velmora-cut's job on an uncompressed
// bottom-up 24-bit BMP: the floor its time is measured against.
#pragma once

#include <string>

namespace bench {

// Maps the picture and writes its strips, STEM.part1.bmp and on, each with one
// write() from a buffer per thread, on a thread for each core the process may
// use, the threads taking the strips in turn. No checks beyond what keeps it
// from crashing on the benchmark's own files; returns the number of strips
// written, or -1 when the picture cannot be mapped or is not such a BMP.
int CutFloor(const std::string& picture, const std::string& stem);

}  // namespace bench
