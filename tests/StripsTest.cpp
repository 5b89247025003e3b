// Cutting the working picture into numbered 44-pixel strips.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <vector>

#include "PictureFixtures.h"
#include "TempDir.h"
#include "picture/Strips.h"
#include "platform/SysUtils.h"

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
    for (int k = 0; k < strips; ++k) {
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
    EXPECT_FALSE(std::filesystem::exists(StripFileName(stem, strips + 1)));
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

}  // namespace
