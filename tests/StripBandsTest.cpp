// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The driver every source's rows go through (CutInBands): the next band is
// loaded while the last is written, and naming keeps the source's contract.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileContents.h"
#include "TempDir.h"
#include "picture/StripBands.h"
#include "picture/StripLayout.h"
#include "picture/Strips.h"

namespace fs = std::filesystem;

namespace {

std::uint8_t Channel(int x, int y, int c) { return static_cast<std::uint8_t>(x * 3 + y * 7 + c * 50); }

// Rows of blue, green, red bytes made up from their place, each band into
// the slot it is asked for; a driver that loaded into the slot still being
// written would give wrong strips.
class MadeRows final : public picture::BandSource {
 public:
  MadeRows(int width, bool bottomUp) : width_(width), bottomUp_(bottomUp) {}

  picture::RowFormat Format() const override { return picture::RowFormat::kBgr; }
  std::size_t RowBytes() const override { return std::size_t{3} * static_cast<std::size_t>(width_); }
  bool BottomUp() const override { return bottomUp_; }
  void Load(int from, int to, int slot, std::vector<const std::uint8_t*>& rows) override {
    if (onLoad) onLoad(loads);
    ++loads;
    std::vector<std::uint8_t>& buffer = buffers_[slot];
    buffer.assign(RowBytes() * static_cast<std::size_t>(to - from), 0);
    for (int y = from; y < to; ++y) {
      std::uint8_t* row = buffer.data() + RowBytes() * static_cast<std::size_t>(y - from);
      for (int x = 0; x < width_; ++x) {
        for (int c = 0; c < 3; ++c) row[3 * x + c] = Channel(x, y, c);
      }
      rows[static_cast<std::size_t>(y - from)] = row;
    }
  }
  void Verify() override {
    if (onVerify) onVerify(verifies);
    ++verifies;
  }

  std::function<void(int load)> onLoad;        // before load number `load` (from 0)
  std::function<void(int verify)> onVerify;    // the same for Verify
  int loads = 0;
  int verifies = 0;

 private:
  int width_;
  bool bottomUp_;
  std::vector<std::uint8_t> buffers_[2];
};

// Whether strip k's file holds the made rows' pixels, the padding white.
::testing::AssertionResult HoldsMadeRows(const std::string& path, const picture::StripLayout& layout, int k) {
  const std::vector<std::uint8_t> bytes = FileContentBytes(path);
  if (bytes.size() != layout.FileBytesOf(k)) {
    return ::testing::AssertionFailure() << path << ": " << bytes.size() << " bytes";
  }
  for (int y = 0; y < layout.Height(); ++y) {
    const std::uint8_t* row = bytes.data() + layout.RowOffset(k, y);
    for (int c = 0; c < layout.WidthOf(k); ++c) {
      const int x = layout.FirstColumn(k) + c;
      for (int b = 0; b < 3; ++b) {
        const std::uint8_t expected = c < layout.ColumnsOf(k) ? Channel(x, y, b) : 0xFF;
        if (row[3 * c + b] != expected) return ::testing::AssertionFailure() << path << ": pixel " << x << ", " << y;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class CutInBandsTest : public ::testing::Test {
 protected:
  std::string Strip(int k) const { return picture::StripFileName(stem, k + 1); }
  int Existing(const picture::StripLayout& layout) const {
    int count = 0;
    for (int k = 0; k < layout.Strips(); ++k) count += fs::exists(Strip(k));
    return count;
  }

  TempDir dir;
  std::string stem = dir / "made";
};

// Band 1 is loaded while band 0 is written by another worker: the first
// strip that worker makes waits until the load has begun, which a driver
// that loads only once a band is written never lets happen. Every strip
// then holds the rows of its bands, from either end of the picture.
TEST_F(CutInBandsTest, LoadsTheNextBandWhileTheOtherWorkersWriteThisOne) {
  // 8 strips of 8000 rows: above the 8 MiB for which the cut takes two threads.
  const picture::StripLayout layout(44, 8 * 44 - 5, 8000);
  for (const bool bottomUp : {false, true}) {
    SCOPED_TRACE(bottomUp ? "bottom up" : "top down");
    MadeRows rows(layout.Width(), bottomUp);
    std::mutex mutex;
    std::condition_variable changed;
    bool secondLoadBegun = false;
    bool waitedInVain = false;
    rows.onLoad = [&](int load) {
      if (load != 1) return;
      const std::lock_guard lock(mutex);
      secondLoadBegun = true;
      changed.notify_all();
    };
    picture::CutSettings settings;
    settings.budget.threads = 2;
    // Strips past the files allowed less the workers are made by their
    // first band, band 0: each asks its name then.
    settings.budget.stripsInFlight = 2;
    settings.stripName = [&](int number, int) {
      std::unique_lock lock(mutex);
      // The bound only ends a driver that would wait for ever.
      if (!waitedInVain && !changed.wait_for(lock, std::chrono::seconds(60), [&] { return secondLoadBegun; })) {
        waitedInVain = true;
      }
      return picture::StripFileName(stem, number);
    };
    std::exception_ptr error;
    // Room for two bands of 1000 rows: 8 bands.
    EXPECT_EQ(picture::CutInBands(layout, stem, settings, rows, std::size_t{2000} * rows.RowBytes(), error),
              layout.Strips());
    EXPECT_FALSE(error);
    EXPECT_FALSE(waitedInVain) << "band 0 was written before band 1 began loading";
    EXPECT_EQ(rows.loads, 8);
    for (int k = 0; k < layout.Strips(); ++k) EXPECT_TRUE(HoldsMadeRows(Strip(k), layout, k));
    for (int k = 0; k < layout.Strips(); ++k) fs::remove(Strip(k));
  }
}

// What goes wrong while a band is loaded or written stops the naming: a
// load that throws names no strip, and a strip that cannot be written
// leaves only those before it named.
TEST_F(CutInBandsTest, AFailedLoadOrWriteStopsTheNaming) {
  // 7 strips, the last white, of 12.9 MB: enough for three threads.
  const picture::StripLayout layout(44, 6 * 44, 14000);
  struct Case {
    const char* what;
    int threads;
    int failedLoad;   // -1 for none
    int failedStrip;  // the strip whose file cannot be made, -1 for none
    int named;
  };
  const Case cases[] = {
      {"the second load", 1, 1, -1, 0},       {"the second load on 3 threads", 3, 1, -1, 0},
      {"the last load", 3, 2, -1, 0},         {"strip 3", 1, -1, 3, 3},
      {"strip 0 on 3 threads", 3, -1, 0, 0}, {"strip 5 on 3 threads", 3, -1, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MadeRows rows(layout.Width(), false);
    rows.onLoad = [&](int load) {
      if (load == c.failedLoad) throw std::runtime_error("the rows are gone");
    };
    picture::CutSettings settings;
    settings.budget.threads = c.threads;
    // One strip's folder is missing: its file cannot be made.
    settings.stripName = [&](int number, int) {
      return number - 1 == c.failedStrip ? dir / "missing/strip.bmp" : picture::StripFileName(stem, number);
    };
    std::exception_ptr error;
    int named = -1;
    try {
      // Two bands of 5000 rows in hand: three bands.
      named = picture::CutInBands(layout, stem, settings, rows, 10000 * rows.RowBytes(), error);
      EXPECT_LT(c.failedLoad, 0) << "the load's error did not pass through";
    } catch (const std::runtime_error& thrown) {
      EXPECT_STREQ(thrown.what(), "the rows are gone");
      named = 0;
    }
    EXPECT_EQ(named, c.named);
    EXPECT_EQ(static_cast<bool>(error), c.failedStrip >= 0);
    EXPECT_EQ(Existing(layout), c.named);
    for (int k = 0; k < c.named; ++k) EXPECT_TRUE(HoldsMadeRows(Strip(k), layout, k));
    EXPECT_EQ(rows.verifies, c.named) << "verified without naming";
    for (int k = 0; k < layout.Strips(); ++k) fs::remove(Strip(k));
  }
}

// Verify is asked before each strip takes its name, after the strips
// before it have theirs; once it throws, no strip takes its name, and its
// error is the cut's.
TEST_F(CutInBandsTest, VerifyComesBeforeEachNameAndAFailureNamesNothingAfter) {
  struct Case {
    const char* what;
    int height;
    int bandRows;
    int threads;
    int failing;  // the Verify that throws, -1 for none
  };
  const Case cases[] = {
      {"one band", 50, 100, 1, -1},
      {"three bands", 250, 100, 1, -1},
      // 7 strips of 18.5 MB: enough for four threads.
      {"three bands on 4 threads", 20000, 8000, 4, -1},
      {"no rows", 0, 100, 1, -1},
      {"the first fails on 4 threads", 20000, 8000, 4, 0},
      {"the third fails", 250, 100, 1, 2},
      {"the last fails on 4 threads", 20000, 8000, 4, 6},
      {"the third of no rows fails", 0, 100, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const picture::StripLayout layout(44, 7 * 44 - 1, c.height);
    MadeRows rows(layout.Width(), false);
    int named = 0;
    std::vector<int> namedAtVerify;
    rows.onVerify = [&](int verify) {
      namedAtVerify.push_back(named);
      if (verify == c.failing) throw std::runtime_error("the picture changed");
    };
    picture::CutSettings settings;
    settings.budget.threads = c.threads;
    settings.stripWritten = [&](std::size_t) { ++named; };
    std::exception_ptr error;
    const int result = picture::CutInBands(layout, stem, settings, rows,
                                           static_cast<std::size_t>(2 * c.bandRows) * rows.RowBytes(), error);
    const int expected = c.failing < 0 ? layout.Strips() : c.failing;
    EXPECT_EQ(result, expected);
    EXPECT_EQ(named, expected);
    EXPECT_EQ(Existing(layout), expected);
    for (int k = 0; k < expected; ++k) EXPECT_TRUE(fs::exists(Strip(k))) << k;
    ASSERT_EQ(static_cast<bool>(error), c.failing >= 0);
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::runtime_error& thrown) {
        EXPECT_STREQ(thrown.what(), "the picture changed");
      }
    }
    // One Verify a strip, each with the strips before it named.
    std::vector<int> inOrder;
    for (int i = 0; i < std::min(layout.Strips(), expected + 1); ++i) inOrder.push_back(i);
    EXPECT_EQ(namedAtVerify, inOrder);
    for (int k = 0; k < layout.Strips(); ++k) fs::remove(Strip(k));
  }
}

}  // namespace
