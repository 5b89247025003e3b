// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora-cut's peak private memory on pictures libvips decodes: a 30000 x
// 20000 PNG and baseline JPEG, far larger than the limit, which must stream;
// and, at 10000 x 6000, the same two beside the encodings whose decoders
// hold the whole picture themselves (interlaced PNG, progressive JPEG,
// WebP), measured to show it and held to no limit.
//
// Usage: velmora_decode_memory VELMORA_CUT FOLDER. The pictures are made in
// FOLDER once and kept there for the next run.
#include <sys/statvfs.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "bench/PhotoPicture.h"
#include "bench/ProcessMemory.h"
#include "picture/Strips.h"

namespace {

constexpr double kPrivateLimitMiB = 64.0;

void RemoveStrips(const std::string& stem, int width) {
  for (int k = 1; k <= width / picture::StripWidth + 2; ++k) std::filesystem::remove(picture::StripFileName(stem, k));
}

struct Case {
  int width;
  int height;
  bench::Encoding encoding;
  const char* what;
  double limitMiB;  // 0: measured only
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmora_decode_memory VELMORA_CUT FOLDER\n");
    return 2;
  }
  const std::string velmoraCut = argv[1];
  const std::string folder = argv[2];
  std::filesystem::create_directories(folder);
  const double pictureMiB = 3.0 * 10000 * 6000 / bench::kMiB;
  std::printf("Pictures libvips decodes for velmora-cut (a 10000 x 6000 picture is %.0f MiB at 24 bits):\n",
              pictureMiB);
  const Case cases[] = {
      {30000, 20000, bench::Encoding::Png, "30000 x 20000 PNG", kPrivateLimitMiB},
      {30000, 20000, bench::Encoding::Jpeg, "30000 x 20000 baseline JPEG", kPrivateLimitMiB},
      {10000, 6000, bench::Encoding::Png, "10000 x 6000 PNG", kPrivateLimitMiB},
      {10000, 6000, bench::Encoding::Jpeg, "10000 x 6000 baseline JPEG", kPrivateLimitMiB},
      {10000, 6000, bench::Encoding::InterlacedPng, "10000 x 6000 interlaced PNG", 0},
      {10000, 6000, bench::Encoding::ProgressiveJpeg, "10000 x 6000 progressive JPEG", 0},
      {10000, 6000, bench::Encoding::WebP, "10000 x 6000 WebP", 0},
  };
  bool ok = true;
  for (const Case& c : cases) {
    // The strips take 132 bytes a row each, and the picture about as much again at most.
    const double needed = 2.0 * 132.0 * c.height * (c.width / picture::StripWidth + 1);
    struct statvfs space {};
    const double free = statvfs(folder.c_str(), &space) == 0
                            ? static_cast<double>(space.f_bavail) * static_cast<double>(space.f_frsize)
                            : 0.0;
    if (free < needed) {
      std::printf("velmora-cut on %s: skipped, %.1f GB free in %s where %.1f GB are needed\n", c.what, free / 1e9,
                  folder.c_str(), needed / 1e9);
      continue;
    }
    std::string path;
    try {
      path = bench::PhotoPicture(folder, c.width, c.height, c.encoding);
    } catch (const std::exception& error) {
      std::printf("velmora-cut on %s: %s\n", c.what, error.what());
      ok = false;
      continue;
    }
    RemoveStrips(path, c.width);
    ok &= bench::ReportVelmoraCut(velmoraCut, path, c.what, c.limitMiB);
    RemoveStrips(path, c.width);
  }
  return ok ? 0 : 1;
}
