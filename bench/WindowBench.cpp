// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The window's own handlers on a big framed picture, under Qt's offscreen
// platform, each followed by a repaint of the viewer: Open, Clear Border and
// Cut Image, as a person would press them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FramedPicture.h"
#include "app/Unit1.h"
#include "cli/BatchCut.h"
#include "picture/Strips.h"

namespace {

// A folder of its own, the current one while the benchmarks run: the window
// keeps its settings file there and the strips go there.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-window-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
    std::filesystem::current_path(path_);
    framed::Write(Picture());
    framed::Write(Cleared(), false);
  }
  ~BenchFolder() {
    std::filesystem::current_path("/");
    std::filesystem::remove_all(path_);
  }
  std::string Picture() const { return (path_ / "framed.bmp").string(); }
  // The picture as Clear Border leaves it, for velmora-cut to cut.
  std::string Cleared() const { return (path_ / "cleared.bmp").string(); }
  // Strips of an earlier cut: each cut writes new files.
  void RemoveStrips() const {
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      if (entry.path().filename().string().find(".part") != std::string::npos) std::filesystem::remove(entry.path());
    }
  }

 private:
  std::filesystem::path path_;
};

BenchFolder* folder = nullptr;

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The main window, shown, with the picture's path in its path box.
struct Window {
  Window() {
    form.show();
    form.Edit1->SetText(folder->Picture());
    QApplication::processEvents();
  }
  void Open() {
    form.Button4Click(form.Button4);
    form.Image1->repaint();
  }
  void ClearBorder() {
    form.Button3Click(form.Button3);
    form.Image1->repaint();
  }
  void Cut() {
    form.Button2Click(form.Button2);
    form.Image1->repaint();
  }
  TForm1 form;
};

void BM_WindowOpen(benchmark::State& state) {
  Window window;
  for (auto _ : state) window.Open();
}
BENCHMARK(BM_WindowOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for Open: a plain loop that reads the picture's rows, a chunk at
// a time on two threads, and expands them to 32 bits in fresh memory, as
// much as loading it must do and no more.
void BM_LoadFloor(benchmark::State& state) {
  const int fd = ::open(folder->Picture().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("cannot open the picture");
  const std::size_t rowBytes = (static_cast<std::size_t>(framed::kWidth) * 3 + 3) / 4 * 4;
  constexpr int kThreads = 2;
  constexpr std::size_t kChunkRows = 16;
  for (auto _ : state) {
    const std::size_t pixels = static_cast<std::size_t>(framed::kWidth) * framed::kHeight;
    void* memory = ::mmap(nullptr, pixels * 4, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return state.SkipWithError("out of memory");
    ::madvise(memory, pixels * 4, MADV_HUGEPAGE);
    auto* out = static_cast<std::uint32_t*>(memory);
    const auto expand = [&](int first, int end) {
      std::vector<std::uint8_t> chunk(kChunkRows * rowBytes);
      for (int y = first; y < end; y += static_cast<int>(kChunkRows)) {
        const int rows = std::min(static_cast<int>(kChunkRows), end - y);
        if (::pread(fd, chunk.data(), rowBytes * static_cast<std::size_t>(rows), static_cast<off_t>(54 + rowBytes * static_cast<std::size_t>(y))) < 0) return;
        for (int r = 0; r < rows; ++r) {
          const std::uint8_t* in = chunk.data() + rowBytes * static_cast<std::size_t>(r);
          std::uint32_t* row = out + static_cast<std::size_t>(framed::kHeight - 1 - (y + r)) * framed::kWidth;
          for (int x = 0; x < framed::kWidth; ++x, in += 3) row[x] = in[0] | in[1] << 8 | in[2] << 16;
        }
      }
    };
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) threads.emplace_back(expand, framed::kHeight * t / kThreads, framed::kHeight * (t + 1) / kThreads);
    }
    benchmark::DoNotOptimize(out[pixels / 2]);
    ::munmap(memory, pixels * 4);
  }
  ::close(fd);
}
BENCHMARK(BM_LoadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowClearBorder(benchmark::State& state) {
  Window window;
  for (auto _ : state) {
    state.PauseTiming();
    window.Open();
    state.ResumeTiming();
    window.ClearBorder();
  }
}
BENCHMARK(BM_WindowClearBorder)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WindowCut(benchmark::State& state) {
  Window window;
  for (auto _ : state) {
    state.PauseTiming();
    folder->RemoveStrips();
    window.Open();
    window.ClearBorder();
    state.ResumeTiming();
    window.Cut();
  }
  folder->RemoveStrips();
}
BENCHMARK(BM_WindowCut)->Unit(benchmark::kMillisecond)->UseRealTime();

// velmora-cut's cut, in process, of the picture the window cuts above: the
// same strips, byte for byte, which is checked first.
void BM_StreamCutNoClear(benchmark::State& state) {
  cli::Options options;
  options.quiet = true;
  options.pictures = {folder->Cleared()};
  const auto cut = [&] {
    std::ostringstream out;
    std::ostringstream err;
    return cli::CutPictures(options, cli::BatchOutput{out, err}) == 0;
  };
  {
    Window window;
    folder->RemoveStrips();
    window.Open();
    window.ClearBorder();
    window.Cut();
  }
  if (!cut()) return state.SkipWithError("velmora-cut failed");
  for (int k = 1; std::filesystem::exists(picture::StripFileName(folder->Picture(), k)); ++k) {
    if (Content(picture::StripFileName(folder->Picture(), k)) != Content(picture::StripFileName(folder->Cleared(), k))) {
      return state.SkipWithError(("strip " + std::to_string(k) + " differs from the window's").c_str());
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    folder->RemoveStrips();
    state.ResumeTiming();
    if (!cut()) return state.SkipWithError("velmora-cut failed");
  }
  folder->RemoveStrips();
}
BENCHMARK(BM_StreamCutNoClear)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  char name[] = "velmora_window_bench";
  char* qtArgv[] = {name, nullptr};
  int qtArgc = 1;
  TApplication application(qtArgc, qtArgv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  BenchFolder benchFolder;
  folder = &benchFolder;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  folder = nullptr;
  return 0;
}
