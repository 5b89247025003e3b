// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// libvips decoding a 10000 x 6000 PNG and a baseline JPEG to nowhere, rows
// pulled from the top as velmora-cut pulls them: the floor for those formats.
// Next to it, velmora-cut's job in-process on the same files.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <vips/vips.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "bench/PhotoPicture.h"
#include "cli/BatchCut.h"
#include "decoding/Formats.h"
#include "picture/Strips.h"

namespace {

constexpr int kWidth = 10000;
constexpr int kHeight = 6000;
constexpr int kStrips = kWidth / picture::StripWidth + 1;

namespace fs = std::filesystem;

// A folder of pictures, each made when first asked for; removed at exit.
class Photos {
 public:
  Photos() {
    std::string pattern = (fs::temp_directory_path() / "velmora-decode-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    folder_ = pattern;
  }
  ~Photos() { fs::remove_all(folder_); }

  const std::string& Get(bench::Encoding encoding) {
    auto found = made_.find(encoding);
    if (found == made_.end()) {
      found = made_.emplace(encoding, bench::PhotoPicture(folder_.string(), kWidth, kHeight, encoding)).first;
    }
    return found->second;
  }

 private:
  fs::path folder_;
  std::map<bench::Encoding, std::string> made_;
};

const std::string& Photo(bench::Encoding encoding) {
  static Photos photos;
  return photos.Get(encoding);
}

// CPU seconds the whole process has used, every thread's: libvips decodes on
// threads of its own, so the benchmark's own CPU time misses most of it.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Does an iteration's work and adds the process' CPU time for it alone: on a
// machine others share, a closer figure to the work done than the time.
template <typename Work>
bool CountingCpu(double& cpuSeconds, Work&& work) {
  const double before = ProcessCpuSeconds();
  const bool done = work();
  cpuSeconds += ProcessCpuSeconds() - before;
  return done;
}

void CountCpu(benchmark::State& state, double cpuSeconds) {
  state.counters["process_cpu_ms"] =
      benchmark::Counter(cpuSeconds * 1e3 / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations())));
}

int Nothing(VipsRegion*, VipsRect*, void*) { return 0; }

// Reads the file as DecodedPicture does (from a descriptor's source, in
// sequential mode) and has every row decoded, then dropped.
bool DecodeToNowhere(const std::string& path, int (*load)(VipsSource*, VipsImage**, ...)) {
  VipsSource* source = vips_source_new_from_file(path.c_str());
  if (!source) return false;
  VipsImage* image = nullptr;
  const bool loaded =
      load(source, &image, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr) == 0;
  g_object_unref(source);
  if (!loaded) return false;
  const bool decoded = vips_sink_disc(image, Nothing, nullptr) == 0;
  g_object_unref(image);
  return decoded;
}

void RemoveStrips(const std::string& stem) {
  for (int k = 1; k <= kStrips + 1; ++k) fs::remove(picture::StripFileName(stem, k));
}

bool CutInProcess(const std::string& picture) {
  cli::Options options;
  options.quiet = true;
  options.pictures = {picture};
  std::ostringstream out;
  std::ostringstream err;
  return cli::CutPictures(options, cli::BatchOutput{out, err}) == 0;
}

void TimeDecodes(benchmark::State& state, bench::Encoding encoding, int (*load)(VipsSource*, VipsImage**, ...)) {
  const std::string& path = Photo(encoding);
  decoding::StartLibvips();  // the cut's settings: no operation cache
  double cpuSeconds = 0;
  for (auto _ : state) {
    if (!CountingCpu(cpuSeconds, [&] { return DecodeToNowhere(path, load); })) {
      state.SkipWithError(("libvips cannot decode the picture: " + std::string(vips_error_buffer())).c_str());
      break;
    }
  }
  CountCpu(state, cpuSeconds);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 3);
}

// Each iteration writes new strip files, as a first cut does: the old ones
// are removed while the clock is stopped. The first cut must give every strip.
void TimeCuts(benchmark::State& state, bench::Encoding encoding) {
  const std::string& path = Photo(encoding);
  RemoveStrips(path);
  if (!CutInProcess(path) || !fs::exists(picture::StripFileName(path, kStrips)) ||
      fs::exists(picture::StripFileName(path, kStrips + 1))) {
    state.SkipWithError("the cut did not write its 228 strips");
    return;
  }
  double cpuSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RemoveStrips(path);
    state.ResumeTiming();
    if (!CountingCpu(cpuSeconds, [&] { return CutInProcess(path); })) {
      state.SkipWithError("the cut failed");
      break;
    }
  }
  CountCpu(state, cpuSeconds);
  RemoveStrips(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 3);
}

void BM_DecodePng(benchmark::State& state) { TimeDecodes(state, bench::Encoding::Png, vips_pngload_source); }
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamCutPng(benchmark::State& state) { TimeCuts(state, bench::Encoding::Png); }
BENCHMARK(BM_StreamCutPng)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeJpeg(benchmark::State& state) { TimeDecodes(state, bench::Encoding::Jpeg, vips_jpegload_source); }
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamCutJpeg(benchmark::State& state) { TimeCuts(state, bench::Encoding::Jpeg); }
BENCHMARK(BM_StreamCutJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
