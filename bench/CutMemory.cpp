// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Peak resident memory of loading a 10000 x 6000 24-bit BMP and cutting it
// into strips, as a multiple of the picture's size at 32 bits per pixel; and,
// given velmora-cut's path, the peak private memory of that program cutting
// the 10000 x 6000 picture and a 40000 x 20000 one, larger than a picture
// can be held whole, and on each further picture given.
//
// Usage: velmora_cut_memory [VELMORA_CUT [FOLDER [PICTURE...]]]
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ProcessMemory.h"
#include "picture/Strips.h"
#include "platform/image/BmpFormat.h"
#include "platform/system/FileIO.h"
#include "platform/graphics/Graphics.h"

namespace {

constexpr double kPrivateLimitMiB = 64.0;

// A bottom-up 24-bit BMP of width x height whose rows are copies of one row,
// shifted; with sparse set, only every 1000th row is written and the others
// are a hole in the file that reads as black.
void WriteBmp(const std::string& path, int width, int height, bool sparse) {
  PixelBuffer row(width, 1);
  for (int x = 0; x < width; ++x) row.Row(0)[x] = PixelFromRgb(static_cast<std::uint8_t>(x), 90, 200);
  const std::vector<std::uint8_t> one = EncodeBmp24(row);
  const std::size_t rowBytes = one.size() - kBmp24HeaderSize;
  std::vector<std::uint8_t> header(kBmp24HeaderSize);
  WriteBmp24Header(header.data(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::exit(1);
  std::fwrite(header.data(), 1, header.size(), file);
  for (int y = 0; y < height; ++y) {
    if (sparse && y % 1000 != 0) continue;
    std::fseek(file, static_cast<long>(kBmp24HeaderSize + rowBytes * static_cast<std::size_t>(y)), SEEK_SET);
    std::fwrite(one.data() + kBmp24HeaderSize + 3 * static_cast<std::size_t>(y % 997), 1, rowBytes - 3 * static_cast<std::size_t>(y % 997), file);
    std::fwrite(one.data() + kBmp24HeaderSize, 1, 3 * static_cast<std::size_t>(y % 997), file);
  }
  std::fclose(file);
  std::filesystem::resize_file(path, kBmp24HeaderSize + rowBytes * static_cast<std::size_t>(height));
}

void RemoveStrips(const std::string& stem, int width) {
  for (int k = 1; k <= width / 44 + 1; ++k) std::filesystem::remove(stem + ".part" + std::to_string(k) + ".bmp");
}

// For a picture of a size not known here: its strips are numbered from 1 without a gap.
void RemoveAllStrips(const std::string& stem) {
  for (int k = 1; std::filesystem::remove(stem + ".part" + std::to_string(k) + ".bmp"); ++k) {
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  constexpr int kWidth = 10000;
  constexpr int kHeight = 6000;
  std::string folder = (std::filesystem::temp_directory_path() / "velmora-memory-XXXXXX").string();
  if (argc > 2) folder = std::string(argv[2]) + "/velmora-memory-XXXXXX";
  if (!mkdtemp(folder.data())) return 1;
  const std::string path = folder + "/picture.bmp";
  // The file is written row by row so that making it does not count.
  WriteBmp(path, kWidth, kHeight, false);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);

  {
    TPicture working;
    TPicture scratch;
    working.LoadFromFile(path);
    picture::CutIntoStrips(working, scratch, path, [](const std::string&, const std::string&) {});
  }

  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  RemoveStrips(path, kWidth);
  const double pixelBytes = 4.0 * kWidth * kHeight;
  const double ratio = static_cast<double>(after.ru_maxrss) * 1024.0 / pixelBytes;
  std::printf("Peak resident memory of loading and cutting a %d x %d picture: %.0f MiB = %.2f x its 32-bit size "
              "(before: %.0f MiB)\n",
              kWidth, kHeight, static_cast<double>(after.ru_maxrss) / 1024.0, ratio,
              static_cast<double>(before.ru_maxrss) / 1024.0);
  bool ok = ratio <= 2.5;

  if (argc > 1) {
    const std::string velmoraCut = argv[1];
    ok &= bench::ReportVelmoraCut(velmoraCut, path, "10000 x 6000 (180 MB)", kPrivateLimitMiB);
    RemoveStrips(path, kWidth);
    std::filesystem::remove(path);
    // 40000 x 20000: a 2.4 GB file, mostly a hole, and 2.4 GB of strips.
    constexpr int kBigWidth = 40000;
    constexpr int kBigHeight = 20000;
    const double stripBytes = (54.0 + 132.0 * kBigHeight) * (kBigWidth / 44 + 1);
    struct statvfs space {};
    const bool measurable = statvfs(folder.c_str(), &space) == 0;
    const double free = static_cast<double>(space.f_bavail) * static_cast<double>(space.f_frsize);
    if (!measurable || free < 2 * stripBytes) {
      std::printf("velmora-cut on 40000 x 20000: skipped, %.1f GB free in %s where %.1f GB are needed\n", free / 1e9,
                  folder.c_str(), 2 * stripBytes / 1e9);
    } else {
      const std::string big = folder + "/big.bmp";
      WriteBmp(big, kBigWidth, kBigHeight, true);
      ok &= bench::ReportVelmoraCut(velmoraCut, big, "40000 x 20000 (2.4 GB)", kPrivateLimitMiB);
      RemoveStrips(big, kBigWidth);
    }
    for (int i = 3; i < argc; ++i) {
      RemoveAllStrips(argv[i]);
      ok &= bench::ReportVelmoraCut(velmoraCut, argv[i], argv[i], kPrivateLimitMiB);
      RemoveAllStrips(argv[i]);
    }
  }
  std::filesystem::remove_all(folder);
  return ok ? 0 : 1;
}
