// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora_cut_floor PICTURE.bmp STEM: the floor's strips of one picture, for
// timing the whole process beside velmora-cut's.
#include <cstdio>

#include "bench/CutFloor.h"

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmora_cut_floor PICTURE.bmp STEM\n");
    return 2;
  }
  if (bench::CutFloor(argv[1], argv[2]) < 0) {
    std::fprintf(stderr, "velmora_cut_floor: %s is no uncompressed 24-bit BMP\n", argv[1]);
    return 1;
  }
  return 0;
}
