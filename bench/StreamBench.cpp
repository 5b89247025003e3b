// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora-cut's job in-process on a 10000 x 6000 24-bit BMP file, next to the
// plainest loop that writes the same strip files from the same file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/CutFloor.h"
#include "cli/BatchCut.h"
#include "picture/Strips.h"
#include "platform/image/BmpFormat.h"

namespace {

constexpr int kWidth = 10000;
constexpr int kHeight = 6000;
constexpr int kFrame = 100;
constexpr int kStrips = kWidth / picture::StripWidth + 1;

namespace fs = std::filesystem;

// A folder with the two pictures, made once; removed at exit.
class Pictures {
 public:
  Pictures() {
    std::string pattern = (fs::temp_directory_path() / "velmora-stream-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder_ = pattern;
    Write(Plain(), 0);
    Write(Framed(), kFrame);
  }
  ~Pictures() { fs::remove_all(folder_); }

  std::string Plain() const { return (folder_ / "plain.bmp").string(); }
  std::string Framed() const { return (folder_ / "framed.bmp").string(); }

 private:
  // Rows that all differ, inside a white frame of the given width.
  static void Write(const std::string& path, int frame) {
    const std::size_t rowBytes = (kWidth * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> header(kBmp24HeaderSize);
    WriteBmp24Header(header.data(), kWidth, kHeight);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(header.data(), 1, header.size(), file);
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool white = y < frame || y >= kHeight - frame || x < frame || x >= kWidth - frame;
        std::uint8_t* pixel = &row[3 * static_cast<std::size_t>(x)];
        pixel[0] = white ? 0xFF : static_cast<std::uint8_t>(x * 7 + y);
        pixel[1] = white ? 0xFF : static_cast<std::uint8_t>(x ^ y);
        pixel[2] = white ? 0xFF : static_cast<std::uint8_t>((y * 3) & 0x7F);
      }
      std::fwrite(row.data(), 1, row.size(), file);
    }
    std::fclose(file);
  }

  fs::path folder_;
};

const Pictures& TestPictures() {
  static const Pictures pictures;
  return pictures;
}

void RemoveStrips(const std::string& stem) {
  for (int k = 1; k <= kStrips; ++k) fs::remove(picture::StripFileName(stem, k));
}

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Runs velmora-cut's own batch function, quietly.
bool CutInProcess(const std::string& picture, bool clearBorder) {
  cli::Options options;
  options.clearBorder = clearBorder;
  options.quiet = true;
  options.pictures = {picture};
  std::ostringstream out;
  std::ostringstream err;
  return cli::CutPictures(options, cli::BatchOutput{out, err}) == 0;
}

// Each iteration writes new strip files, as a first cut does: the old ones
// are removed while the clock is stopped.
template <typename Cut>
void TimeCuts(benchmark::State& state, const std::string& stem, Cut&& cut) {
  for (auto _ : state) {
    state.PauseTiming();
    RemoveStrips(stem);
    state.ResumeTiming();
    if (!cut()) {
      state.SkipWithError("the cut failed");
      break;
    }
  }
  RemoveStrips(stem);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 3);
}

void BM_StreamCut(benchmark::State& state) {
  const std::string picture = TestPictures().Plain();
  TimeCuts(state, picture, [&] { return CutInProcess(picture, false); });
}
BENCHMARK(BM_StreamCut)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamClearCut(benchmark::State& state) {
  const std::string picture = TestPictures().Framed();
  TimeCuts(state, picture, [&] { return CutInProcess(picture, true); });
}
BENCHMARK(BM_StreamClearCut)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CutFloor(benchmark::State& state) {
  const std::string picture = TestPictures().Plain();
  // The floor must do the same job: its strips are velmora-cut's, byte for byte.
  const std::string stem = picture + ".floor";
  if (bench::CutFloor(picture, stem) != kStrips || !CutInProcess(picture, false)) {
    state.SkipWithError("a cut failed");
    return;
  }
  for (int k = 1; k <= kStrips; ++k) {
    if (Content(picture::StripFileName(stem, k)) != Content(picture::StripFileName(picture, k))) {
      state.SkipWithError(("strip " + std::to_string(k) + " of the floor differs from velmora-cut's").c_str());
      return;
    }
  }
  RemoveStrips(picture);
  TimeCuts(state, stem, [&] { return bench::CutFloor(picture, stem) == kStrips; });
}
BENCHMARK(BM_CutFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
