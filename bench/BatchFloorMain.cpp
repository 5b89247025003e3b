// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora_batch_floor FOLDER PICTURE.bmp...: the plainest program that does
// velmora-cut's batch job on uncompressed bottom-up 24-bit BMPs, the floor a
// batch is timed against. A thread for each core the process may use takes
// whole pictures in turn; each reads a picture into a buffer it reuses,
// gathers each 44-pixel strip into another and writes it with one write().
// No checks beyond what keeps it from crashing on the benchmark's own
// pictures.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/FloorCores.h"

namespace {

constexpr int kStrip = 44;

std::uint32_t Get32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool CutOne(const std::string& folder, const std::string& path, std::vector<std::uint8_t>& file,
            std::vector<std::uint8_t>& strip) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  file.resize(static_cast<std::size_t>(size));
  const bool read = ::pread(fd, file.data(), file.size(), 0) == size;
  ::close(fd);
  if (!read || size < 54) return false;
  const auto width = static_cast<int>(Get32(&file[18]));
  const auto height = static_cast<int>(Get32(&file[22]));
  const std::size_t inRow = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  const std::size_t outRow = (kStrip * 3 + 3) & ~3;
  const std::size_t stripBytes = 54 + outRow * static_cast<std::size_t>(height);
  strip.assign(stripBytes, 0);
  std::uint8_t* h = strip.data();
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, static_cast<std::uint32_t>(stripBytes));
  Put32(h + 10, 54);
  Put32(h + 14, 40);
  Put32(h + 18, kStrip);
  Put32(h + 22, static_cast<std::uint32_t>(height));
  h[26] = 1;
  h[28] = 24;
  Put32(h + 34, static_cast<std::uint32_t>(outRow * static_cast<std::size_t>(height)));
  const std::string name = path.substr(path.rfind('/') + 1);
  for (int k = 0; k <= width / kStrip; ++k) {
    const int have = std::min(kStrip, width - k * kStrip);
    for (int y = 0; y < height; ++y) {
      std::uint8_t* out = strip.data() + 54 + outRow * static_cast<std::size_t>(y);
      const std::uint8_t* in = file.data() + Get32(&file[10]) + inRow * static_cast<std::size_t>(y) + 3 * static_cast<std::size_t>(k) * kStrip;
      if (have > 0) std::memcpy(out, in, 3 * static_cast<std::size_t>(have));
      std::memset(out + 3 * std::max(have, 0), 0xFF, 3 * static_cast<std::size_t>(kStrip - std::max(have, 0)));
    }
    const std::string target = folder + "/" + name + ".part" + std::to_string(k + 1) + ".bmp";
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return false;
    const bool written = ::write(out, strip.data(), strip.size()) == static_cast<ssize_t>(strip.size());
    ::close(out);
    if (!written) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: velmora_batch_floor FOLDER PICTURE.bmp...\n");
    return 2;
  }
  std::atomic<int> next{2};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    std::vector<std::uint8_t> file;
    std::vector<std::uint8_t> strip;
    for (int i; (i = next++) < argc;) {
      if (!CutOne(argv[1], argv[i], file, strip)) failed = true;
    }
  };
  {
    std::vector<std::jthread> others;
    for (int t = 1; t < std::min(bench::AllowedCores(), argc - 2); ++t) others.emplace_back(work);
    work();
  }
  return failed ? 1 : 0;
}
