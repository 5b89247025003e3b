// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/FileWindow.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"

namespace {

// A file of `pages` pages, each byte of page p holding p + 1.
int MakeFile(const std::string& path, int pages) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (int p = 0; p < pages; ++p) {
    const std::vector<char> bytes(page, static_cast<char>(p + 1));
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(page));
  }
  return fd;
}

TEST(FileWindowTest, PagesAFileLosesWhileMappedReadAsZerosAndAreReported) {
  TempDir dir;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const int shrinking = MakeFile(dir / "shrinking", 4);
  const int kept = MakeFile(dir / "kept", 4);
  // Windows that start inside a page and end inside another.
  FileWindow lost(shrinking, 100, 3 * page);
  FileWindow whole(kept, 100, 3 * page);
  ASSERT_EQ(::ftruncate(shrinking, static_cast<off_t>(page + 10)), 0);

  // Read on other threads too: each gets its own signal.
  std::vector<std::uint8_t> copies[2];
  std::thread reader([&] { copies[1].assign(lost.Data(), lost.Data() + lost.Size()); });
  copies[0].assign(lost.Data(), lost.Data() + lost.Size());
  reader.join();
  for (const auto& copy : copies) {
    ASSERT_EQ(copy.size(), 3 * page);
    EXPECT_EQ(copy[0], 1);
    EXPECT_EQ(copy[page - 101], 1);
    EXPECT_EQ(copy[page - 100], 2);   // the page that is still there, in part
    EXPECT_EQ(copy[page - 100 + 9], 2);
    EXPECT_EQ(copy[page - 100 + 10], 0);  // past the new end, within its page: the kernel's zeros
    EXPECT_EQ(copy[2 * page - 100], 0);   // whole pages lost
    EXPECT_EQ(copy.back(), 0);
  }
  EXPECT_TRUE(lost.Shrunk());

  std::vector<std::uint8_t> intact(whole.Data(), whole.Data() + whole.Size());
  EXPECT_EQ(intact[page - 100], 2);
  EXPECT_EQ(intact.back(), 4);
  EXPECT_FALSE(whole.Shrunk());
  ::close(shrinking);
  ::close(kept);
}

TEST(FileWindowDeathTest, ABusErrorOutsideEveryWindowStillEndsTheProgram) {
  TempDir dir;
  const int fd = MakeFile(dir / "other", 2);
  const FileWindow window(fd, 0, 1);  // the handler is in place
  EXPECT_DEATH(
      {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        auto* mapped = static_cast<volatile std::uint8_t*>(::mmap(nullptr, 2 * page, PROT_READ, MAP_SHARED, fd, 0));
        if (::ftruncate(fd, 0) != 0) std::abort();
        std::printf("%d\n", mapped[page]);
      },
      "");
  ::close(fd);
}

}  // namespace
