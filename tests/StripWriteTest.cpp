// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// How a strip written a band at a time reaches its file: every write of it
// but the last ends on a page boundary, so that the system can keep the
// file's pages in large blocks, with no more writes than bands. This program
// replaces pwrite and pwritev to see the writes, so it runs apart from the
// other tests.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FileContents.h"
#include "TempDir.h"
#include "picture/StreamCut.h"

namespace {

// A write to a file, as the file's device and inode saw it.
struct Write {
  std::size_t offset;
  std::size_t size;
};

std::atomic<bool> recording{false};
std::mutex writesMutex;
std::map<std::pair<dev_t, ino_t>, std::vector<Write>> writes;  // guarded by writesMutex

void Note(int fd, off_t offset, ssize_t written) {
  if (!recording.load(std::memory_order_relaxed) || written <= 0) return;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
  const std::lock_guard lock(writesMutex);
  writes[{info.st_dev, info.st_ino}].push_back({static_cast<std::size_t>(offset), static_cast<std::size_t>(written)});
}

template <typename Function>
Function* Next(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  static auto* const next = Next<ssize_t(int, const void*, std::size_t, off_t)>("pwrite");
  const ssize_t written = next(fd, data, size, offset);
  Note(fd, offset, written);
  return written;
}

ssize_t pwrite64(int fd, const void* data, std::size_t size, off64_t offset) {
  static auto* const next = Next<ssize_t(int, const void*, std::size_t, off64_t)>("pwrite64");
  const ssize_t written = next(fd, data, size, offset);
  Note(fd, offset, written);
  return written;
}

ssize_t pwritev(int fd, const iovec* parts, int count, off_t offset) {
  static auto* const next = Next<ssize_t(int, const iovec*, int, off_t)>("pwritev");
  const ssize_t written = next(fd, parts, count, offset);
  Note(fd, offset, written);
  return written;
}

ssize_t pwritev64(int fd, const iovec* parts, int count, off64_t offset) {
  static auto* const next = Next<ssize_t(int, const iovec*, int, off64_t)>("pwritev64");
  const ssize_t written = next(fd, parts, count, offset);
  Note(fd, offset, written);
  return written;
}

}  // extern "C"

namespace {

namespace fs = std::filesystem;

void NoWarning(const std::string&, const std::string&) {}

// A BMP of width x height pixels of 24 or 32 bits, stored bottom-up unless
// topDown, every byte of its rows different from its neighbours'.
std::string MakeBmp(const fs::path& file, int width, int height, int bits, bool topDown) {
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) / 8 + 3) / 4 * 4;
  std::vector<std::uint8_t> bytes(54 + rowBytes * static_cast<std::size_t>(height));
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  // file header
  bytes[0] = 'B';
  bytes[1] = 'M';
  put(2, static_cast<std::uint32_t>(bytes.size()));
  put(10, 54);
  // bitmap header
  put(14, 40);
  put(18, static_cast<std::uint32_t>(width));
  put(22, static_cast<std::uint32_t>(topDown ? -height : height));
  bytes[26] = 1;
  bytes[28] = static_cast<std::uint8_t>(bits);
  for (std::size_t i = 54; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file.string();
}

struct Case {
  const char* what;
  int bits;
  bool topDown;
  int threads;
  int stripsInFlight;  // 0: as many as the process may open
  bool aligned;      // whether the writes of a strip end on page boundaries
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.what; }

class StripWrites : public testing::TestWithParam<Case> {};

TEST_P(StripWrites, EndOnPagesInNoMoreWritesThanBandsAndGiveTheStripsOfOneBand) {
  const Case& c = GetParam();
  constexpr int kWidth = 100;  // two whole strips and one edge strip
  constexpr int kHeight = 3000;
  constexpr int kBandRows = 400;  // 8 bands, the last one shorter
  constexpr std::size_t kPage = 4096;
  TempDir dir;
  const std::string file = MakeBmp(dir.path() / "picture.bmp", kWidth, kHeight, c.bits, c.topDown);
  const std::size_t rowBytes = static_cast<std::size_t>(kWidth) * static_cast<std::size_t>(c.bits) / 8;
  picture::CutSettings settings;
  settings.budget.threads = c.threads;
  if (c.stripsInFlight > 0) settings.budget.stripsInFlight = c.stripsInFlight;
  const auto bmp = picture::StreamedBmp::Open(file);
  ASSERT_TRUE(bmp);
  const picture::Bounds all{0, 0, kWidth, kHeight};

  fs::create_directory(dir.path() / "whole");
  bmp->CutIntoStrips(all, dir / "whole/picture.bmp", NoWarning, picture::StreamedBmp::kBandBytes, settings);
  fs::create_directory(dir.path() / "bands");
  {
    const std::lock_guard lock(writesMutex);
    writes.clear();
  }
  recording = true;
  // For 32-bit rows the band holds the decoded row beside the file's; the
  // bytes given are those of the two bands in hand.
  const std::size_t sourceRowBytes = c.bits == 24 ? rowBytes : rowBytes + 4 * kWidth;
  bmp->CutIntoStrips(all, dir / "bands/picture.bmp", NoWarning, 2 * sourceRowBytes * kBandRows, settings);
  recording = false;

  const int bands = (kHeight + kBandRows - 1) / kBandRows;
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE("strip " + std::to_string(k));
    const std::string name = picture::StripFileName(dir / "bands/picture.bmp", k);
    const std::optional<std::string> cut = FileContent(name);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut == FileContent(picture::StripFileName(dir / "whole/picture.bmp", k)));
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    const std::lock_guard lock(writesMutex);
    const std::vector<Write>& made = writes[{info.st_dev, info.st_ino}];
    ASSERT_FALSE(made.empty());
    EXPECT_LE(made.size(), static_cast<std::size_t>(bands));
    std::size_t total = 0;
    for (std::size_t i = 0; i < made.size(); ++i) {
      total += made[i].size;
      if (!c.aligned || i + 1 == made.size()) continue;
      EXPECT_EQ((made[i].offset + made[i].size) % kPage, 0u)
          << "write " << i << " of " << made.size() << ": " << made[i].size << " bytes at " << made[i].offset;
    }
    EXPECT_EQ(total, cut->size());  // each byte once
  }
}

// A mapped band of a 24-bit picture's own rows is half as large again as the
// bytes given: 3000 rows of 9000 bytes in two bands, not three.
TEST(MappedBands, TakeHalfAsManyBytesAgain) {
  constexpr int kWidth = 3000;
  constexpr int kHeight = 3000;
  constexpr std::size_t kBandBytes = std::size_t{18} << 20;  // two bands of 9 MiB, past what is read
  TempDir dir;
  const std::string file = MakeBmp(dir.path() / "picture.bmp", kWidth, kHeight, 24, false);
  picture::CutSettings settings;
  settings.budget.threads = 2;
  const auto bmp = picture::StreamedBmp::Open(file);
  ASSERT_TRUE(bmp);
  {
    const std::lock_guard lock(writesMutex);
    writes.clear();
  }
  recording = true;
  bmp->CutIntoStrips({0, 0, kWidth, kHeight}, dir / "picture.bmp", NoWarning, kBandBytes, settings);
  recording = false;
  for (const int k : {1, 35, 69}) {
    SCOPED_TRACE("strip " + std::to_string(k));
    struct stat info {};
    const std::string name = picture::StripFileName(dir / "picture.bmp", k);
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    const std::lock_guard lock(writesMutex);
    const std::vector<Write>& made = writes[{info.st_dev, info.st_ino}];
    std::size_t total = 0;
    for (const Write& write : made) total += write.size;
    EXPECT_EQ(made.size(), 2u);
    EXPECT_EQ(total, static_cast<std::size_t>(info.st_size));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StripWrites,
    testing::Values(Case{"24 bits bottom-up, one thread", 24, false, 1, 0, true},
                    Case{"24 bits bottom-up, three threads", 24, false, 3, 0, true},
                    Case{"32 bits bottom-up, two threads", 32, false, 2, 0, true},
                    // Strips parked between their pieces keep what they hold back.
                    Case{"24 bits bottom-up, one strip open at a time", 24, false, 1, 1, true},
                    // Rows from the top come in no order a piece can follow on.
                    Case{"24 bits top-down", 24, true, 2, 0, false}));

}  // namespace
