// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Strips cut on worker threads when memory runs out there. This program
// replaces operator new, so it runs apart from the other tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>

#include "PictureFixtures.h"
#include "TempDir.h"
#include "picture/Strips.h"
#include "platform/system/Cores.h"

namespace {

std::atomic<bool> failOffMainThread{false};
std::thread::id mainThread;

}  // namespace

// Every allocation on a thread other than the test's own fails while armed.
void* operator new(std::size_t size) {
  if (failOffMainThread.load(std::memory_order_relaxed) && std::this_thread::get_id() != mainThread) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

TEST(StripWorkerMemoryTest, AllocationFailureOnAWorkerIsReportedNotFatal) {
  if (AvailableCores() < 2) GTEST_SKIP() << "strips are cut on this thread alone";
  // In a child process, where a failure that ends the program shows as its exit status.
  EXPECT_EXIT(
      {
        TempDir dir;
        const std::string stem = dir / "sword.bmp";
        TPicture working;
        TPicture scratch;
        // Enough strips to share among threads.
        SetPicture(working, MakeBitmap(40 * picture::StripWidth, 2000, Varied));
        mainThread = std::this_thread::get_id();
        bool reported = false;
        failOffMainThread = true;
        try {
          picture::CutIntoStrips(working, scratch, stem, [](const std::string&, const std::string&) {});
        } catch (const std::bad_alloc&) {
          reported = true;
        }
        failOffMainThread = false;
        const bool noStrip = !std::filesystem::exists(picture::StripFileName(stem, 1));
        std::exit(reported && noStrip ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
