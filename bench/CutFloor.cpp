// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "bench/CutFloor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "bench/FloorCores.h"

namespace bench {

namespace {

constexpr int kStrip = 44;
constexpr std::size_t kStripRow = kStrip * 3;
constexpr std::size_t kHeader = 54;
constexpr std::int32_t kAhead = 32;  // rows
constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Copied bytewise because fields such as the one at offset 10 are not aligned for a 32-bit read;
// the host must be little-endian, as BMP fields are.
std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

void Put32(std::uint8_t* p, std::uint32_t value) { std::memcpy(p, &value, 4); }

struct Job {
  const std::uint8_t* pixels;
  std::size_t rowBytes;
  std::size_t width3;  // bytes of pixels in a row, without the padding
  std::int32_t height;
};

// A strip wholly inside the picture: a copy of constant size per row, at a
// stride the compiler knows where it can, so each row is a few fixed moves.
template <std::size_t Stride>
void FillWhole(const Job& job, int k, std::uint8_t* out) {
  const std::size_t stride = Stride ? Stride : job.rowBytes;
  const std::uint8_t* src = job.pixels + static_cast<std::size_t>(k) * kStripRow;
  std::int32_t y = 0;
  // Each row's span is on a page of its own, out of reach of the hardware's
  // prefetcher: asking for the span 32 rows down measured a tenth faster.
  for (; y < job.height - kAhead; ++y, src += stride, out += kStripRow) {
    const std::uint8_t* ahead = src + static_cast<std::size_t>(kAhead) * stride;
    __builtin_prefetch(ahead);
    __builtin_prefetch(ahead + 64);
    __builtin_prefetch(ahead + kStripRow - 1);
    std::memcpy(out, src, kStripRow);
  }
  for (; y < job.height; ++y, src += stride, out += kStripRow) std::memcpy(out, src, kStripRow);
}

void Fill(const Job& job, int k, std::uint8_t* out) {
  // The benchmarks' widths, 20000 and 10000 pixels.
  switch (job.rowBytes) {
    case 60000: return FillWhole<60000>(job, k, out);
    case 30000: return FillWhole<30000>(job, k, out);
    default: return FillWhole<0>(job, k, out);
  }
}

// The strip the picture's right edge cuts, padded with white.
void FillEdge(const Job& job, int k, std::uint8_t* out) {
  const std::size_t left = static_cast<std::size_t>(k) * kStripRow;
  const std::size_t have = left >= job.width3 ? 0 : std::min(kStripRow, job.width3 - left);
  const std::uint8_t* src = job.pixels + left;
  for (std::int32_t y = 0; y < job.height; ++y, src += job.rowBytes, out += kStripRow) {
    if (have > 0) std::memcpy(out, src, have);
    std::memset(out + have, 0xFF, kStripRow - have);
  }
}

}  // namespace

int CutFloor(const std::string& picture, const std::string& stem) {
  const int fd = ::open(picture.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  ::fstat(fd, &info);
  const auto size = static_cast<std::size_t>(info.st_size);
  // Mapped: read() into a buffer measured three times as slow, copying 720 MB
  // and faulting in the buffer's pages.
  void* mapped = size >= kHeader ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (mapped == MAP_FAILED) return -1;
  const auto* file = static_cast<const std::uint8_t*>(mapped);
  const std::uint32_t offset = Get32(file + 10);
  const auto width = static_cast<std::int32_t>(Get32(file + 18));
  const auto height = static_cast<std::int32_t>(Get32(file + 22));
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  if (file[0] != 'B' || file[28] != 24 || width <= 0 || height <= 0 ||
      offset + rowBytes * static_cast<std::size_t>(height) > size) {
    ::munmap(mapped, size);
    return -1;
  }
  const int strips = width / kStrip + 1;
  const int whole = static_cast<int>(static_cast<std::size_t>(width) * 3 / kStripRow);
  const std::size_t stripBytes = kHeader + kStripRow * static_cast<std::size_t>(height);
  const Job job{file + offset, rowBytes, static_cast<std::size_t>(width) * 3, height};

  const int threads = std::min(AllowedCores(), strips);
  // Strips dealt one at a time: taking groups of 2 to 8 strips, for fewer TLB
  // misses on the rows, measured slower as their buffers outgrow the cache.
  std::atomic<int> next{0};
  std::atomic<int> slices{0};
  std::latch populated(threads);
  const auto cut = [&] {
    if (threads > 1) {
      // Threads faulting in the same rows' pages at once spent most of their
      // time on the page tables' locks (1.07 s of processor time against 0.37 s
      // on 15 cores), so each first reads in its own slice of the file; one
      // thread alone faults them in as it goes, which measured faster than
      // MAP_POPULATE.
      const std::size_t part = (size / static_cast<std::size_t>(threads) + kPage - 1) / kPage * kPage;
      const std::size_t from = part * static_cast<std::size_t>(slices.fetch_add(1, std::memory_order_relaxed));
      if (from < size) {
        ::madvise(static_cast<std::uint8_t*>(mapped) + from, std::min(part, size - from), MADV_POPULATE_READ);
      }
      populated.arrive_and_wait();
    }
    // In huge pages, which measured 4 % faster than small ones for the copies.
    const std::size_t bufferBytes = (stripBytes + kHugePage - 1) / kHugePage * kHugePage;
    const std::unique_ptr<std::uint8_t, decltype(&std::free)> buffer(
        static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, bufferBytes)), &std::free);
    if (!buffer) return;
    ::madvise(buffer.get(), bufferBytes, MADV_HUGEPAGE);
    std::uint8_t* const out = buffer.get();
    std::uint8_t* header = out;
    std::memset(header, 0, kHeader);  // the header fields not set below
    header[0] = 'B';
    header[1] = 'M';
    Put32(header + 2, static_cast<std::uint32_t>(stripBytes));
    Put32(header + 10, kHeader);
    Put32(header + 14, 40);
    Put32(header + 18, kStrip);
    Put32(header + 22, static_cast<std::uint32_t>(height));
    header[26] = 1;
    header[28] = 24;
    Put32(header + 34, static_cast<std::uint32_t>(stripBytes - kHeader));
    for (int k = next.fetch_add(1, std::memory_order_relaxed); k < strips;
         k = next.fetch_add(1, std::memory_order_relaxed)) {
      if (k < whole) {
        Fill(job, k, out + kHeader);
      } else {
        FillEdge(job, k, out + kHeader);
      }
      const std::string name = stem + ".part" + std::to_string(k + 1) + ".bmp";
      const int strip = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (strip < 0) continue;
      // The whole strip in one write(): the kernel's cost is per call as much as per byte.
      if (::write(strip, out, stripBytes) != static_cast<ssize_t>(stripBytes)) {
        // The floor does not retry: a short write only makes it look faster.
      }
      ::close(strip);
    }
  };
  {
    std::vector<std::jthread> others;
    for (int t = 1; t < threads; ++t) others.emplace_back(cut);
    cut();
  }
  ::munmap(mapped, size);
  return strips;
}

}  // namespace bench
