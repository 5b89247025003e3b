// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Writes a photo-like picture for the scripts that time whole programs:
// velmora_photo ENCODING WIDTH HEIGHT FILE, ENCODING one of png,
// interlaced-png, jpeg, progressive-jpeg and webp.
#include <cstdio>
#include <exception>
#include <string>

#include "bench/PhotoPicture.h"

int main(int argc, char* argv[]) {
  bench::Encoding encoding{};
  if (argc != 5 || !bench::EncodingNamed(argv[1], encoding)) {
    std::fprintf(stderr, "usage: velmora_photo png|interlaced-png|jpeg|progressive-jpeg|webp WIDTH HEIGHT FILE\n");
    return 2;
  }
  try {
    bench::WritePhotoPicture(argv[4], std::stoi(argv[2]), std::stoi(argv[3]), encoding);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmora_photo: %s\n", error.what());
    return 1;
  }
  return 0;
}
