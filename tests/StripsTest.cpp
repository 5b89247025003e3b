// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Cutting the working picture into numbered 44-pixel strips.
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <sys/resource.h>

#include "ChildProcess.h"
#include "PictureFixtures.h"
#include "TempDir.h"
#include "picture/BorderClearing.h"
#include "picture/Strips.h"
#include "platform/system/SysUtils.h"

namespace {

using picture::CutIntoStrips;
using picture::StripFileName;
using picture::StripWidth;

struct Warning {
  std::string text;
  std::string caption;
};

class StripsTest : public ::testing::Test {
 protected:
  picture::WarnFunction Recorder() {
    return [this](const std::string& text, const std::string& caption) { warnings.push_back({text, caption}); };
  }
  // Every strip file must hold 44 columns of the padded picture.
  void ExpectStripsOf(int sourceWidth, int height, int strips) {
    for (int k = 0; k < strips; ++k) ExpectStrip(sourceWidth, height, k);
    EXPECT_FALSE(std::filesystem::exists(StripFileName(stem, strips + 1)));
  }
  // Strip k + 1 holds columns 44k to 44k + 43 of the padded picture.
  void ExpectStrip(int sourceWidth, int height, int k) {
    const QImage image(QString::fromStdString(StripFileName(stem, k + 1)), "BMP");
    ASSERT_EQ(image.width(), StripWidth) << "strip " << k + 1;
    ASSERT_EQ(image.height(), height) << "strip " << k + 1;
    for (int x = 0; x < StripWidth; ++x) {
      const int column = k * StripWidth + x;
      for (int y = 0; y < height; ++y) {
        const TColor expected = column < sourceWidth ? Varied(column, y) : clWhite;
        ASSERT_EQ(QtColourValue(image, x, y), expected) << "strip " << k + 1 << " column " << column << " row " << y;
      }
    }
  }
  // The scratch picture holds strip k + 1.
  void ExpectScratchHolds(const TPicture& scratch, int sourceWidth, int height, int k) {
    const auto* bitmap = dynamic_cast<const TBitmap*>(scratch.Graphic());
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(bitmap->Width(), StripWidth);
    ASSERT_EQ(bitmap->Height(), height);
    for (int x = 0; x < StripWidth; ++x) {
      const int column = k * StripWidth + x;
      for (int y = 0; y < height; ++y) {
        const TColor expected = column < sourceWidth ? Varied(column, y) : clWhite;
        ASSERT_EQ(ColourValueOf(bitmap->Pixels().Row(y)[x]), expected) << "column " << column << " row " << y;
      }
    }
  }

  TempDir dir;
  std::string stem = dir / "sword.bmp";
  std::vector<Warning> warnings;
};

TEST(StripNames, PathTextThenPartNumberThenBmp) {
  EXPECT_EQ(StripFileName("/items/sword.bmp", 1), "/items/sword.bmp.part1.bmp");
  EXPECT_EQ(StripFileName("/items/sword.bmp", 12), "/items/sword.bmp.part12.bmp");
  EXPECT_EQ(StripFileName("", 2), ".part2.bmp");
}

TEST_F(StripsTest, PadsToOneMoreStripThanWholeStripsAndSavesEach) {
  struct Case {
    int width;
    int paddedWidth;
    bool warned;
  } cases[] = {{100, 132, false}, {88, 132, false}, {44, 88, false}, {30, 44, true}, {1, 44, true}, {45, 88, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width));
    warnings.clear();
    TPicture working(385, 241);
    TPicture scratch(105, 105);
    SetPicture(working, MakeBitmap(c.width, 6, Varied));
    CutIntoStrips(working, scratch, stem, Recorder());

    EXPECT_EQ(working.Width(), c.paddedWidth) << "the working picture keeps its padding";
    EXPECT_EQ(working.Height(), 6);
    ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(warnings[0].text, "Dieses Bild ist nicht >=44 Pixel breit");
      EXPECT_EQ(warnings[0].caption, "Fehler");
    }
    ExpectStripsOf(c.width, 6, c.paddedWidth / StripWidth);
    EXPECT_EQ(scratch.Width(), StripWidth) << "the scratch picture keeps the last strip";
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directory(dir.path());
  }
}

TEST_F(StripsTest, SecondCutStartsFromThePaddedWidth) {
  TPicture working;
  TPicture scratch;
  SetPicture(working, MakeBitmap(100, 3, Varied));
  CutIntoStrips(working, scratch, stem, Recorder());
  CutIntoStrips(working, scratch, stem, Recorder());
  EXPECT_EQ(working.Width(), 176);
  ExpectStripsOf(100, 3, 4);
}

TEST_F(StripsTest, NothingLoadedGivesTheWarningAndOneEmptyStrip) {
  TPicture working(385, 241);
  TPicture scratch(105, 105);
  CutIntoStrips(working, scratch, stem, Recorder());
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(working.Width(), 44);
  EXPECT_EQ(working.Height(), 0);
  EXPECT_EQ(std::filesystem::file_size(StripFileName(stem, 1)), 0u);
  EXPECT_FALSE(std::filesystem::exists(StripFileName(stem, 2)));
}

TEST_F(StripsTest, FailedStripStopsTheCutAndKeepsThoseBefore) {
  TPicture working;
  TPicture scratch;
  SetPicture(working, MakeBitmap(100, 4, Varied));
  std::filesystem::create_directory(StripFileName(stem, 2));  // strip 2 cannot be created
  try {
    CutIntoStrips(working, scratch, stem, Recorder());
    FAIL() << "the cut went through";
  } catch (const EFCreateError& error) {
    EXPECT_NE(std::string(error.what()).find(StripFileName(stem, 2)), std::string::npos) << error.what();
  }
  EXPECT_GT(std::filesystem::file_size(StripFileName(stem, 1)), 0u);
  EXPECT_FALSE(std::filesystem::exists(StripFileName(stem, 3)));
  EXPECT_EQ(working.Width(), 132);
}

// A picture this wide is cut many strips at a time on several threads; the
// strips must come out as if cut one by one.
TEST_F(StripsTest, WidePictureGivesEveryStripInItsPlace) {
  TPicture working;
  TPicture scratch;
  SetPicture(working, MakeBitmap(1000, 5, Varied));
  CutIntoStrips(working, scratch, stem, Recorder());
  EXPECT_EQ(working.Width(), 1012);
  ExpectStripsOf(1000, 5, 23);
  ExpectScratchHolds(scratch, 1000, 5, 22);
}

// Strips written ahead of their naming each hold an open file: however many
// threads write them, they stay within the process's limit (here 64, which
// it cannot raise), and every strip is written.
TEST_F(StripsTest, StripsInFlightStayWithinTheOpenFileLimit) {
  const int code = ExitCodeInChild([&] {
    const struct rlimit limit = {64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
    TPicture working;
    TPicture scratch;
    SetPicture(working, MakeBitmap(3000, 2, Varied));
    picture::CutSettings settings;
    settings.stripWidth = 1;
    settings.budget.threads = 8;
    CutIntoStrips(working, scratch, stem, Recorder(), settings);
    return std::filesystem::exists(StripFileName(stem, 3001)) ? 0 : 2;
  });
  EXPECT_EQ(code, 0) << "98: a strip failed, 2: strips missing";
}

// Other strip widths, as velmora-cut asks for them: the same rule with N for
// 44, on one thread or several, and each strip reported once it has its name.
TEST_F(StripsTest, OtherStripWidthsPadToWholeStripsOfThatWidth) {
  struct Case {
    int stripWidth;
    int width;
    int strips;
    bool warned;
    int kept = 0;  // the working picture's width afterwards, when it is not padded to whole strips
  } cases[] = {{1, 3, 4, false},
               {3, 10, 4, false},
               {5, 5, 2, false},
               {45, 30, 1, true},
               {7, 1000, 143, false},
               // Padding wider than the room the rows keep: the strips are padded as they are written.
               {1000, 65536, 66, false, 65536}};
  for (const Case& c : cases) {
    for (const int threads : {1, 3}) {
      SCOPED_TRACE("strips " + std::to_string(c.stripWidth) + " wide of " + std::to_string(c.width) + " on " +
                   std::to_string(threads) + " threads");
      warnings.clear();
      TPicture working;
      TPicture scratch;
      SetPicture(working, MakeBitmap(c.width, 5, Varied));
      std::vector<std::size_t> reported;
      picture::CutSettings settings;
      settings.stripWidth = c.stripWidth;
      settings.budget.threads = threads;
      settings.stripWritten = [&](std::size_t bytes) { reported.push_back(bytes); };
      CutIntoStrips(working, scratch, stem, Recorder(), settings);

      EXPECT_EQ(working.Width(), c.kept ? c.kept : c.strips * c.stripWidth);
      ASSERT_EQ(warnings.size(), c.warned ? 1u : 0u);
      if (c.warned) {
        EXPECT_EQ(warnings[0].text, "Dieses Bild ist nicht >=" + std::to_string(c.stripWidth) + " Pixel breit");
      }
      ASSERT_EQ(reported.size(), static_cast<std::size_t>(c.strips));
      for (int k = 0; k < c.strips; ++k) {
        EXPECT_EQ(reported[static_cast<std::size_t>(k)], std::filesystem::file_size(StripFileName(stem, k + 1)));
        const QImage image(QString::fromStdString(StripFileName(stem, k + 1)), "BMP");
        ASSERT_EQ(image.width(), c.stripWidth) << "strip " << k + 1;
        ASSERT_EQ(image.height(), 5) << "strip " << k + 1;
        for (int x = 0; x < c.stripWidth; ++x) {
          const int column = k * c.stripWidth + x;
          for (int y = 0; y < 5; ++y) {
            const TColor expected = column < c.width ? Varied(column, y) : clWhite;
            ASSERT_EQ(QtColourValue(image, x, y), expected) << "strip " << k + 1 << " column " << column << " row " << y;
          }
        }
      }
      EXPECT_FALSE(std::filesystem::exists(StripFileName(stem, c.strips + 1)));
      std::filesystem::remove_all(dir.path());
      std::filesystem::create_directory(dir.path());
    }
  }
}

struct BlockedCut {
  const char* what;
  std::vector<int> blocked;  // strip numbers whose names are taken by folders
  int failing;               // the strip the cut must fail at
};

class BlockedStripTest : public StripsTest, public testing::WithParamInterface<BlockedCut> {};

// Whatever strips are being written at the same time, the cut fails at the
// first strip in order that cannot be saved: the strips before it are saved,
// no later one takes its name, and no temporary file is left behind.
TEST_P(BlockedStripTest, LeavesExactlyTheStripsBeforeTheFirstFailure) {
  const BlockedCut& c = GetParam();
  constexpr int kStrips = 23;
  for (int number : c.blocked) std::filesystem::create_directory(StripFileName(stem, number));
  // A strip from an earlier cut beyond the failure must keep its content.
  const int old = c.failing + 2;
  if (old <= kStrips) std::ofstream(StripFileName(stem, old)) << "old";

  TPicture working;
  TPicture scratch;
  SetPicture(working, MakeBitmap(1000, 5, Varied));
  try {
    CutIntoStrips(working, scratch, stem, Recorder());
    FAIL() << "the cut went through";
  } catch (const EFCreateError& error) {
    EXPECT_NE(std::string(error.what()).find(StripFileName(stem, c.failing)), std::string::npos) << error.what();
  }
  EXPECT_EQ(working.Width(), 1012);
  for (int k = 0; k + 1 < c.failing; ++k) ExpectStrip(1000, 5, k);
  for (int number = c.failing + 1; number <= kStrips; ++number) {
    const std::string name = StripFileName(stem, number);
    if (number == old) {
      std::ifstream in(name);
      std::string content;
      in >> content;
      EXPECT_EQ(content, "old") << "strip " << number << " was replaced";
    } else if (std::find(c.blocked.begin(), c.blocked.end(), number) == c.blocked.end()) {
      EXPECT_FALSE(std::filesystem::exists(name)) << "strip " << number << " was written";
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".velmora-", 0), 0u) << "left behind: " << entry.path();
  }
  ExpectScratchHolds(scratch, 1000, 5, c.failing - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cut, BlockedStripTest,
    testing::Values(BlockedCut{"first", {1}, 1}, BlockedCut{"sixteenth", {16}, 16}, BlockedCut{"seventeenth", {17}, 17},
                    BlockedCut{"last", {23}, 23}, BlockedCut{"earliest_of_two", {20, 5}, 5},
                    BlockedCut{"earliest_of_three_spread", {22, 18, 9}, 9}),
    [](const testing::TestParamInfo<BlockedCut>& param) { return std::string(param.param.what); });

// A picture of width x height, black but for a white first column, so that
// clearing the white border crops that column away.
TBitmap BlackWithWhiteFirstColumn(int width, int height) {
  PixelBuffer pixels(width, height);
  pixels.Fill(PixelFromRgb(0, 0, 0));
  for (int y = 0; y < height; ++y) pixels.Row(y)[0] = kWhitePixel;
  return TBitmap(std::move(pixels));
}

// Every picture that loads can be cleared and cut, even where the padding
// passes the largest size a picture may load with.
TEST_F(StripsTest, EveryPictureThatLoadsCanBeClearedAndCut) {
  struct Case {
    int width, height;
    bool clearFirst;
  } cases[] = {
      {65516, 2, false}, {65536, 2, true}, {16384, 16384, false}, {16384, 16384, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.clearFirst ? " cleared" : ""));
    TPicture working;
    TPicture scratch;
    SetPicture(working, BlackWithWhiteFirstColumn(c.width, c.height));
    if (c.clearFirst) picture::ClearBorder(working, scratch, "Color");
    const int width = c.clearFirst ? c.width - 1 : c.width;
    const int padded = (width / StripWidth + 1) * StripWidth;
    // The tall pictures' strips would fill the disk: their cut stops at the
    // first strip, in a folder that does not exist, once padded.
    const bool small = c.height < 100;
    const std::string path = small ? stem : dir / "missing/sword.bmp";
    try {
      CutIntoStrips(working, scratch, path, Recorder());
      EXPECT_TRUE(small) << "the strips were written into a missing folder";
    } catch (const EFCreateError& error) {
      EXPECT_FALSE(small) << error.what();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
      continue;
    }
    ASSERT_EQ(working.Width(), padded);
    ASSERT_EQ(working.Height(), c.height);
    EXPECT_EQ(working.Canvas().Pixel(width - 1, c.height - 1), clBlack);
    EXPECT_EQ(working.Canvas().Pixel(width, c.height - 1), clWhite);
    EXPECT_EQ(working.Canvas().Pixel(padded - 1, 0), clWhite);
    if (small) {
      const int last = padded / StripWidth;
      const QImage image(QString::fromStdString(StripFileName(stem, last)), "BMP");
      ASSERT_EQ(image.width(), StripWidth);
      for (int x = 0; x < StripWidth; ++x) {
        const int column = padded - StripWidth + x;
        EXPECT_EQ(QtColourValue(image, x, 1), column < width ? clBlack : clWhite) << "column " << column;
      }
      EXPECT_FALSE(std::filesystem::exists(StripFileName(stem, last + 1)));
    }
  }
}

// The scratch picture keeps the last command's result; its size must not
// stand in the way of the next picture's cut.
TEST_F(StripsTest, WidePictureClearedThenTallPictureCut) {
  TPicture working;
  TPicture scratch;
  SetPicture(working, BlackWithWhiteFirstColumn(6000, 100));
  picture::ClearBorder(working, scratch, "Color");
  ASSERT_EQ(scratch.Width(), 5999);
  SetPicture(working, MakeBitmap(100, 50000, Varied));
  CutIntoStrips(working, scratch, stem, Recorder());
  EXPECT_EQ(working.Width(), 132);
  ExpectStrip(100, 50000, 2);
  ExpectScratchHolds(scratch, 100, 50000, 2);
}

TEST_F(StripsTest, EmptyPathTextWritesIntoTheCurrentDirectory) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  TPicture working;
  TPicture scratch;
  SetPicture(working, MakeBitmap(50, 2, Varied));
  CutIntoStrips(working, scratch, "", Recorder());
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(dir / ".part1.bmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / ".part2.bmp"));
}

TEST_F(StripsTest, IconIsReplacedByAnEmptyBitmapGivingEmptyStrips) {
  const std::string icon = std::string(VELMORA_TESTDATA) + "/ico/good/pillow_hopper.ico";  // 16 x 16
  if (!std::filesystem::exists(icon)) GTEST_SKIP() << "no test data";
  TPicture working;
  TPicture scratch;
  working.LoadFromFile(icon);
  CutIntoStrips(working, scratch, stem, Recorder());
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(working.Height(), 0);
  EXPECT_EQ(std::filesystem::file_size(StripFileName(stem, 1)), 0u);
}

// A folder the user may not write to, as another user's: without a lock file
// there, the message names the strip asked for and the true reason; one an
// earlier cut left there is still taken, read-only.
TEST(StripsLockTest, InAFolderWeMayNotWriteTo) {
  for (const bool lockLeft : {false, true}) {
    SCOPED_TRACE(lockLeft ? "a lock file left there" : "no lock file");
    TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::string folder = dir / "ro";
    std::filesystem::create_directory(folder);
    if (lockLeft) std::ofstream(folder + "/.a.bmp.velmora-lock").put('\0');
    std::filesystem::permissions(folder, std::filesystem::perms(0555));
    const bool root = ::getuid() == 0;
    const int code = ExitCodeInChild([&] {
      // Root may write anything, so the child gives up its rights first.
      constexpr uid_t kNobody = 65534;
      if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 77;
      try {
        const picture::StripsLock lock(folder + "/a.bmp");
        return lockLeft ? 0 : 1;
      } catch (const EFCreateError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return error.Message() == "Cannot create file \"" + folder + "/a.bmp.part1.bmp\": Permission denied" ? 0 : 2;
      }
    });
    if (code == 77) GTEST_SKIP() << "cannot run a child as another user here";
    EXPECT_EQ(code, 0) << "1: locked, 2: wrong message (above)";
  }
}

}  // namespace
