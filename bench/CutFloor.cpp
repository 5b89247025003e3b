// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "bench/CutFloor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/FloorCores.h"

namespace bench {

namespace {

constexpr int kStrip = 44;
constexpr std::size_t kStripRow = kStrip * 3;
constexpr std::size_t kHeader = 54;

std::uint32_t Get32(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

void Put32(std::uint8_t* p, std::uint32_t value) { std::memcpy(p, &value, 4); }

}  // namespace

int CutFloor(const std::string& picture, const std::string& stem) {
  const int fd = ::open(picture.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  ::fstat(fd, &info);
  const auto size = static_cast<std::size_t>(info.st_size);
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
  const std::size_t stripBytes = kHeader + kStripRow * static_cast<std::size_t>(height);

  const int threads = std::min(AllowedCores(), strips);
  const auto cut = [&](int firstStrip) {
    std::vector<std::uint8_t> out(stripBytes);  // zeros: the header fields not set below
    std::uint8_t* header = out.data();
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
    for (int k = firstStrip; k < strips; k += threads) {
      const std::size_t left = static_cast<std::size_t>(k) * kStripRow;
      const std::size_t have = left >= static_cast<std::size_t>(width) * 3
                                   ? 0
                                   : std::min(kStripRow, static_cast<std::size_t>(width) * 3 - left);
      std::uint8_t* row = out.data() + kHeader;
      for (std::int32_t y = 0; y < height; ++y, row += kStripRow) {
        if (have > 0) std::memcpy(row, file + offset + rowBytes * static_cast<std::size_t>(y) + left, have);
        std::memset(row + have, 0xFF, kStripRow - have);
      }
      const std::string name = stem + ".part" + std::to_string(k + 1) + ".bmp";
      const int strip = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (strip < 0) continue;
      if (::write(strip, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
        // The floor does not retry: a short write only makes it look faster.
      }
      ::close(strip);
    }
  };
  {
    std::vector<std::jthread> others;
    for (int first = 1; first < threads; ++first) others.emplace_back(cut, first);
    cut(0);
  }
  ::munmap(mapped, size);
  return strips;
}

}  // namespace bench
