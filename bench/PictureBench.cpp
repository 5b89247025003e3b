// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Speed of the picture commands on a 10000 x 6000 picture, each next to a
// plain reference doing the same amount of I/O or memory work.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "picture/BorderClearing.h"
#include "picture/Strips.h"
#include "platform/image/BmpFormat.h"
#include "platform/graphics/Graphics.h"

namespace {

// Times cutting, border clearing and BMP loading, each beside a bare loop of file or memory calls.
// The source pictures are built once, on first use, by the static locals in Varied, Framed and
// BmpFile, and are then shared. That first use falls before a loop or while the clock is stopped,
// so building them is not measured. The cutting and clearing benchmarks work on a fresh clone in
// each iteration, which leaves the shared pixels unchanged for the rest.
constexpr int kWidth = 10000;
constexpr int kHeight = 6000;
constexpr int kBorder = 100;

// Varied content that is never white, so only the added border is border.
Pixel Content(int x, int y) {
  // The mask holds the last channel to 127 or less, which rules out white whatever the other two
  // are. At x = 10, y = 100 the channels are 170, 110 and 300 & 0x7F = 44.
  return PixelFromRgb(static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(x ^ y),
                      static_cast<std::uint8_t>((y * 3) & 0x7F));
}

PixelBuffer MakePixels(int border) {
  PixelBuffer pixels(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    Pixel* row = pixels.Row(y);
    // With a border of 0 these tests are all false and no pixel turns white; with 100, rows 0 to
    // 99 and 5900 to 5999 are white throughout.
    const bool borderRow = y < border || y >= kHeight - border;
    for (int x = 0; x < kWidth; ++x) {
      row[x] = borderRow || x < border || x >= kWidth - border ? kWhitePixel : Content(x, y);
    }
  }
  return pixels;
}

const PixelBuffer& Varied() {
  static const PixelBuffer pixels = MakePixels(0);
  return pixels;
}

const PixelBuffer& Framed() {
  static const PixelBuffer pixels = MakePixels(kBorder);
  return pixels;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's, so it needs a writable string, and the path
    // is stored only afterwards.
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void BM_CutStrips(benchmark::State& state) {
  // Outlives the loop, so deleting the strips is not timed.
  TempFolder folder;
  const std::string stem = folder / "picture.bmp";
  for (auto _ : state) {
    state.PauseTiming();
    TPicture working;
    TPicture scratch;
    working.Bitmap() = TBitmap(Varied().Clone());  // as freshly loaded: not shared
    state.ResumeTiming();
    picture::CutIntoStrips(working, scratch, stem, [](const std::string&, const std::string&) {});
  }
}
// Real time, because waiting for the disk does not show in CPU time.
BENCHMARK(BM_CutStrips)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CutReference(benchmark::State& state) {
  TempFolder folder;
  // Whole strips plus one for the rest: a strip width of 3000, say, would give 3 + 1 = 4.
  const int strips = kWidth / picture::StripWidth + 1;
  // Encoded once, ahead of the loop, so only opening, writing and closing are timed. The same
  // bytes go into each file, and the last is as wide as the others.
  const std::vector<std::uint8_t> bytes = EncodeBmp24(Varied().Resized(picture::StripWidth, kHeight));
  for (auto _ : state) {
    for (int k = 1; k <= strips; ++k) {
      std::FILE* file = std::fopen(picture::StripFileName(folder / "reference.bmp", k).c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
    }
  }
}
BENCHMARK(BM_CutReference)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClearBorder(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TPicture working;
    TPicture scratch;
    // Cloned while the clock is stopped, since clearing changes the picture it is given.
    working.Bitmap() = TBitmap(Framed().Clone());
    state.ResumeTiming();
    picture::ClearBorder(working, scratch, "Color");
    benchmark::DoNotOptimize(working.Width());
  }
}
BENCHMARK(BM_ClearBorder)->Unit(benchmark::kMillisecond)->UseRealTime();

// Compares each border pixel once with white, then copies the kept area
// into new memory.
void BM_ClearBorderReference(benchmark::State& state) {
  const PixelBuffer& source = Framed();
  // One white row serves both the full-width comparisons and the 100-pixel ones at the sides.
  const std::vector<Pixel> white(kWidth, kWhitePixel);
  const int keptWidth = kWidth - 2 * kBorder;
  const int keptHeight = kHeight - 2 * kBorder;
  for (auto _ : state) {
    int differing = 0;
    for (int y = 0; y < kHeight; ++y) {
      const Pixel* row = source.Row(y);
      // Top and bottom rows are compared whole, the others only at their two ends, so no corner is
      // read twice: 200 * 10000 + 5800 * 200 = 3,160,000 pixels.
      if (y < kBorder || y >= kHeight - kBorder) {
        differing += std::memcmp(row, white.data(), kWidth * sizeof(Pixel)) != 0;
      } else {
        differing += std::memcmp(row, white.data(), kBorder * sizeof(Pixel)) != 0;
        differing += std::memcmp(row + kWidth - kBorder, white.data(), kBorder * sizeof(Pixel)) != 0;
      }
    }
    // Left uninitialised, so that no time goes into zeroing memory about to be overwritten. The
    // cast makes the product a size_t before it can overflow an int.
    auto kept = std::make_unique_for_overwrite<Pixel[]>(static_cast<std::size_t>(keptWidth) * keptHeight);
    for (int y = 0; y < keptHeight; ++y) {
      // Shifts by the border both ways: kept row 0 starts at row 100, column 100 of the source.
      std::memcpy(kept.get() + static_cast<std::size_t>(y) * keptWidth, source.Row(y + kBorder) + kBorder,
                  keptWidth * sizeof(Pixel));
    }
    // Using both results keeps the compiler from dropping the comparisons and the copy.
    benchmark::DoNotOptimize(differing);
    benchmark::DoNotOptimize(kept.get());
  }
}
BENCHMARK(BM_ClearBorderReference)->Unit(benchmark::kMillisecond)->UseRealTime();

// One 24-bit BMP of the varied picture, written once for both load benchmarks.
const std::string& BmpFile() {
  // Declared before path, whose initialiser needs the folder to exist; it is removed at exit.
  static TempFolder folder;
  static const std::string path = [] {
    const std::string name = folder / "load.bmp";
    const std::vector<std::uint8_t> bytes = EncodeBmp24(Varied());
    std::FILE* file = std::fopen(name.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return name;
  }();
  return path;
}

void BM_LoadBmp(benchmark::State& state) {
  const std::string& path = BmpFile();
  for (auto _ : state) {
    // A new picture each time, so no iteration starts with pixels already loaded.
    TPicture picture;
    picture.LoadFromFile(path);
    benchmark::DoNotOptimize(picture.Width());
  }
}
BENCHMARK(BM_LoadBmp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadReference(benchmark::State& state) {
  const std::string& path = BmpFile();
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::fseek(file, 0, SEEK_END);
    // The position at the end of the file is its size; the buffer then takes the whole file
    // undecoded.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(file)));
    std::fseek(file, 0, SEEK_SET);
    benchmark::DoNotOptimize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
  }
}
BENCHMARK(BM_LoadReference)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
