// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The picture operations the commands rely on: size, pixel reads, the
// bitmap rules, rectangle copies, copies and loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "PictureFixtures.h"
#include "TempDir.h"
#include "platform/system/SysUtils.h"

namespace {

// The size given to the constructor is only kept in reserve: there is no graphic and both sides
// read 0 until Canvas() creates the bitmap. The size checks must therefore come before that call.
TEST(Picture, EmptyPictureBecomesWhiteCanvasOnFirstPixelAccess) {
  TPicture picture(385, 241);
  int changes = 0;
  // Set before Canvas() is called, so that the notice raised by creating the bitmap is counted.
  picture.OnChange = [&] { ++changes; };
  EXPECT_EQ(picture.Width(), 0);
  EXPECT_EQ(picture.Height(), 0);
  EXPECT_EQ(picture.Graphic(), nullptr);

  TCanvas& canvas = picture.Canvas();
  EXPECT_EQ(picture.Width(), 385);
  EXPECT_EQ(picture.Height(), 241);
  EXPECT_EQ(canvas.Pixel(0, 0), clWhite);
  // The last pixel of a 385 x 241 canvas; with (0, 0) it shows that the white reaches both far
  // corners.
  EXPECT_EQ(canvas.Pixel(384, 240), clWhite);
  EXPECT_GE(changes, 1) << "the viewer must be told to show the new bitmap";
}

TEST(Picture, PixelReadsGiveColourValuesAndMinusOneOutside) {
  // Red is the lowest byte of a colour value and blue the third, so the pixel at (1, 1) is blue
  // and reads as 16711680, the others red and read as 255. The opaque bits that MakeBitmap adds
  // must not show.
  TBitmap bitmap = MakeBitmap(3, 2, [](int x, int y) { return x == 1 && y == 1 ? 0x00FF0000 : 0x000000FF; });
  struct Case {
    // The last four points lie one step beyond the left, top, right and bottom edge. Their -1
    // cannot be mistaken for a colour, as a 24-bit colour value is never negative.
    int x, y;
    TColor expected;
  } cases[] = {{0, 0, 255}, {1, 1, 16711680}, {2, 1, 255}, {-1, 0, -1}, {0, -1, -1}, {3, 0, -1}, {0, 2, -1}};
  for (const Case& c : cases) EXPECT_EQ(bitmap.Canvas().Pixel(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(Bitmap, SetSizeKeepsPixelsAndFillsNewColumnsAndRowsWhite) {
  // Starting from 100 x 60: wider, taller, both, narrower, lower, and narrower but taller.
  struct Case {
    int width, height;
  } cases[] = {{132, 60}, {100, 80}, {150, 90}, {40, 60}, {100, 20}, {30, 100}};
  for (const Case& c : cases) {
    TBitmap bitmap = MakeBitmap(100, 60, Varied);
    // Width and height change in two steps, so 150 x 90 passes through 150 x 60, and the rows
    // added second must be white over the full new width.
    bitmap.SetWidth(c.width);
    bitmap.SetHeight(c.height);
    ASSERT_EQ(bitmap.Width(), c.width);
    ASSERT_EQ(bitmap.Height(), c.height);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const TColor expected = x < 100 && y < 60 ? Varied(x, y) : clWhite;
        ASSERT_EQ(bitmap.Canvas().Pixel(x, y), expected) << c.width << "x" << c.height << " at " << x << "," << y;
      }
    }
  }
}

// A crop keeps its pixels where they lie in memory; growing the picture
// again must whiten whatever the cropped-away pixels left there.
TEST(Bitmap, CropThenResizeKeepsTheKeptPixelsAndWhitensTheRest) {
  // Measured against the cropped 80 x 45: the first size changes nothing, 80 x 55 grows over the
  // ten rows the crop cut off below, 132 and 176 go past the old width of 100, 60 x 30 shrinks,
  // and 200 x 70 exceeds the old picture both ways.
  struct Case {
    int width, height;
  } cases[] = {{80, 45}, {132, 45}, {80, 55}, {132, 55}, {176, 55}, {60, 30}, {200, 70}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    TBitmap bitmap = MakeBitmap(100, 60, Varied);
    // The right and bottom edges are exclusive: 90 - 10 gives 80 columns and 50 - 5 gives 45 rows.
    bitmap.Crop(TRect{10, 5, 90, 50});
    ASSERT_EQ(bitmap.Width(), 80);
    ASSERT_EQ(bitmap.Height(), 45);
    EXPECT_EQ(bitmap.Canvas().Pixel(0, 0), Varied(10, 5));
    EXPECT_EQ(bitmap.Canvas().Pixel(79, 44), Varied(89, 49));
    bitmap.SetSize(c.width, c.height);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        // Kept pixels are looked up with the crop's offset. At 132 x 45, pixel (80, 0) falls where
        // the old column 90 was, and must be white, not Varied(90, 5).
        const TColor expected = x < std::min(80, c.width) && y < std::min(45, c.height) ? Varied(x + 10, y + 5) : clWhite;
        ASSERT_EQ(bitmap.Canvas().Pixel(x, y), expected) << x << "," << y;
      }
    }
  }
}

TEST(Bitmap, CropOfASharedBitmapLeavesTheCopyAlone) {
  TBitmap bitmap = MakeBitmap(6, 5, Varied);
  // Copied before the crop, so the crop meets pixels that the two bitmaps may share.
  const TBitmap copy = bitmap;
  bitmap.Crop(TRect{1, 2, 4, 5});
  ASSERT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Canvas().Pixel(0, 0), Varied(1, 2));
  EXPECT_EQ(copy.Width(), 6);
  // Varied(0, 0) is 0, so the stored pixel must lose its opaque bits on the way to a colour value.
  EXPECT_EQ(ColourValueOf(copy.Pixels().Row(0)[0]), Varied(0, 0));
  // A right edge of 4 would fit the former width of 6, but the rectangle is checked against the
  // present width of 3.
  EXPECT_THROW(bitmap.Crop(TRect{0, 0, 4, 1}), EInvalidOperation) << "outside the bitmap";
}

TEST(Bitmap, SettingTheSameSizeChangesNothing) {
  TBitmap bitmap = MakeBitmap(4, 4, Varied);
  int changes = 0;
  // Attached after the pixels are made, so only the two size calls below could raise the count.
  bitmap.OnChange = [&] { ++changes; };
  bitmap.SetWidth(4);
  bitmap.SetHeight(4);
  EXPECT_EQ(changes, 0);
}

TEST(Bitmap, ZeroAndNegativeSizes) {
  TBitmap empty;
  // A width is remembered even while the height is 0. A 44 x 0 bitmap has no pixels, so even (0,
  // 0) counts as outside and reads -1.
  empty.SetWidth(44);
  EXPECT_EQ(empty.Width(), 44);
  EXPECT_EQ(empty.Height(), 0);
  EXPECT_FALSE(empty.HasPixels());
  EXPECT_EQ(empty.Canvas().Pixel(0, 0), -1);

  TBitmap bitmap = MakeBitmap(5, 4, Varied);
  // The size must be refused before anything is altered; the last pixel, (4, 3), is read
  // afterwards to show that the contents survived too.
  EXPECT_THROW(bitmap.SetWidth(-5), EOutOfResources);
  EXPECT_EQ(bitmap.Width(), 5) << "a refused size leaves the bitmap as it was";
  EXPECT_EQ(bitmap.Canvas().Pixel(4, 3), Varied(4, 3));
  // Zero is a valid size, unlike a negative one: the pixels go, but the width of 5 stays.
  bitmap.SetHeight(0);
  EXPECT_FALSE(bitmap.HasPixels());
  EXPECT_EQ(bitmap.Width(), 5);

  TBitmap flat;
  flat.SetHeight(3);
  EXPECT_THROW(flat.SetWidth(-1), EOutOfResources) << "negative width with a non-zero height";
}

TEST(Bitmap, BitmapAccessReplacesAnythingElseByAnEmptyBitmap) {
  TPicture picture;
  TBitmap& bitmap = picture.Bitmap();
  EXPECT_EQ(bitmap.Width(), 0);
  EXPECT_EQ(bitmap.Height(), 0);
  // SetPicture assigns into the bitmap that Bitmap() returns, so the object keeps its address and
  // the reference taken above stays valid.
  SetPicture(picture, MakeBitmap(3, 3, Varied));
  EXPECT_EQ(&picture.Bitmap(), &bitmap) << "a bitmap stays as it is";
  EXPECT_EQ(picture.Bitmap().Canvas().Pixel(2, 2), Varied(2, 2));
}

TEST(Canvas, CopyRectIsAPlainCopyReplacingTheDestination) {
  TBitmap source = MakeBitmap(10, 8, Varied);
  TBitmap dest = MakeBitmap(5, 5, [](int, int) { return 0x123456; });
  // Both rectangles are 3 x 4. Destination (1, 1) takes source (6, 2), so each copied pixel comes
  // from 5 columns right and 1 row down.
  dest.Canvas().CopyRect(TRect{1, 1, 4, 5}, source.Canvas(), TRect{6, 2, 9, 6});
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      // No lower limit is tested for y, because the rectangle's exclusive bottom of 5 is also the
      // bitmap's height.
      const bool inside = x >= 1 && x < 4 && y >= 1;
      EXPECT_EQ(dest.Canvas().Pixel(x, y), inside ? Varied(x + 5, y + 1) : 0x123456) << x << "," << y;
    }
  }
  // A 2 x 2 target for a 3 x 2 source is refused: CopyRect does not stretch.
  EXPECT_THROW(dest.Canvas().CopyRect(TRect{0, 0, 2, 2}, source.Canvas(), TRect{0, 0, 3, 2}), EInvalidOperation);
}

TEST(Picture, AssignMakesAnIndependentCopy) {
  TPicture working;
  TPicture scratch;
  SetPicture(scratch, MakeBitmap(6, 4, Varied));
  int repaints = 0;
  working.OnChange = [&] { ++repaints; };
  working.Assign(scratch);
  EXPECT_GE(repaints, 1);
  ASSERT_EQ(working.Width(), 6);
  ASSERT_EQ(working.Height(), 4);

  // A change to either must not show in the other.
  TBitmap white = MakeBitmap(6, 4, [](int, int) { return clWhite; });
  // Painting one picture white and then narrowing the other tests independence in both directions.
  working.Bitmap().Canvas().CopyRect(TRect{0, 0, 6, 4}, white.Canvas(), TRect{0, 0, 6, 4});
  EXPECT_EQ(scratch.Bitmap().Canvas().Pixel(3, 2), Varied(3, 2));
  scratch.Bitmap().SetWidth(2);
  EXPECT_EQ(working.Width(), 6);
  // Column 5 lies beyond the new width of 2 in scratch, so it would be lost if the two still
  // shared a bitmap.
  EXPECT_EQ(working.Bitmap().Canvas().Pixel(5, 3), clWhite);
}

// Googletest builds a new fixture for each test, so each one writes into its own TempDir.
class LoadTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before a caller loads the path.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  TempDir dir;
};

TEST_F(LoadTest, UnknownOrMissingExtensionFailsNamingItAndKeepsThePicture) {
  // Only the last extension of the file name counts: "photo.bmp.png" is refused for ".png", and
  // the dot in the folder "dir.bmp" gives "photo" no extension.
  struct Case {
    std::string name;
    std::string mentions;
  } cases[] = {{"photo.jpg", "\".jpg\""}, {"photo", "no extension"}, {"photo.bmp.png", "\".png\""},
               {"dir.bmp/photo", "no extension"}};
  for (const Case& c : cases) {
    TPicture picture;
    SetPicture(picture, MakeBitmap(2, 2, Varied));
    std::filesystem::create_directories(std::filesystem::path(dir / c.name).parent_path());
    // "BM" is how a BMP file begins, so this shows that the format is chosen by the extension and
    // not by the content.
    const std::string path = Write(c.name, "BM");
    try {
      picture.LoadFromFile(path);
      ADD_FAILURE() << c.name << " loaded";
    } catch (const EInvalidGraphic& error) {
      EXPECT_NE(std::string(error.what()).find(c.mentions), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
    EXPECT_EQ(picture.Width(), 2) << c.name;
    EXPECT_EQ(picture.Bitmap().Canvas().Pixel(1, 1), Varied(1, 1)) << c.name;
  }
}

TEST_F(LoadTest, EmptyBmpFileLoadsAsEmptyBitmapWhateverTheCase) {
  for (const std::string name : {"empty.bmp", "EMPTY.BMP", "Empty.Bmp"}) {
    TPicture picture;
    SetPicture(picture, MakeBitmap(2, 2, Varied));
    picture.LoadFromFile(Write(name, ""));
    // A width of 0 would also fit a picture without any graphic, so the cast checks that an empty
    // bitmap is really there.
    ASSERT_NE(dynamic_cast<const TBitmap*>(picture.Graphic()), nullptr) << name;
    EXPECT_EQ(picture.Width(), 0) << name;
    EXPECT_EQ(picture.Height(), 0) << name;
  }
}

TEST_F(LoadTest, FileThatCannotBeOpenedFailsNamingIt) {
  std::filesystem::create_directory(dir / "folder.bmp");
  // A missing file, a folder with a picture's name and a file in a missing folder. All have known
  // extensions, so it is the opening that fails.
  for (const std::string& path : {dir / "missing.bmp", dir / "folder.bmp", dir / "no-such-folder/x.ico"}) {
    TPicture picture;
    try {
      picture.LoadFromFile(path);
      ADD_FAILURE() << path << " loaded";
    } catch (const Exception& error) {
      EXPECT_NE(std::string(error.what()).find("\"" + path + "\""), std::string::npos) << error.what();
    }
    // A failed load must not leave even an empty bitmap in a picture that had nothing.
    EXPECT_EQ(picture.Graphic(), nullptr);
  }
}

TEST_F(LoadTest, InvalidContentFailsNamingTheFileAndKeepsThePicture) {
  // The same text under four extensions, so that the reader for each format has to reject it.
  for (const std::string name : {"bad.bmp", "bad.ico", "bad.emf", "bad.wmf"}) {
    TPicture picture;
    SetPicture(picture, MakeBitmap(3, 1, Varied));
    const std::string path = Write(name, "this is not a picture of any kind");
    try {
      picture.LoadFromFile(path);
      ADD_FAILURE() << name << " loaded";
    } catch (const EInvalidGraphic& error) {
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
    EXPECT_EQ(picture.Width(), 3) << name;
  }
}

TEST_F(LoadTest, WrittenBitmapLoadsBackWithItsPixels) {
  TBitmap bitmap = MakeBitmap(37, 5, Varied);
  // The upper-case extension must be accepted when loading as well.
  const std::string path = dir / "round.BMP";
  bitmap.SaveToFile(path);
  TPicture picture;
  picture.LoadFromFile(path);
  ASSERT_EQ(picture.Width(), 37);
  ASSERT_EQ(picture.Height(), 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 37; ++x) ASSERT_EQ(picture.Canvas().Pixel(x, y), Varied(x, y)) << x << "," << y;
  }
}

}  // namespace

namespace {

std::string TestData(const std::string& relative) { return std::string(VELMORA_TESTDATA) + "/" + relative; }

// Icons and metafiles have no pixels to read or copy: pixel access fails and
// leaves them shown; bitmap access replaces them by an empty bitmap.
TEST(Picture, IconsAndMetafilesRefusePixelAccessAndGiveWayToBitmaps) {
  for (const std::string relative : {"ico/good/pillow_hopper.ico", "emf/good/emf__test-034.emf"}) {
    const std::string path = TestData(relative);
    // The skip leaves the whole test, so a missing icon also skips the metafile.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no test data at " << path;
    // The size given here would yield a white canvas if the picture were empty; a loaded icon or
    // metafile must not be replaced by one.
    TPicture picture(385, 241);
    picture.LoadFromFile(path);
    const int width = picture.Width();
    // Kept to show that the refused access leaves the same object in place; it has to be compared
    // before Bitmap() replaces the graphic.
    const TGraphic* graphic = picture.Graphic();
    ASSERT_GT(width, 0) << relative;
    EXPECT_THROW(picture.Canvas(), EInvalidOperation) << relative;
    EXPECT_EQ(picture.Graphic(), graphic) << relative;
    EXPECT_EQ(picture.Width(), width) << relative;

    TBitmap& bitmap = picture.Bitmap();
    EXPECT_EQ(bitmap.Width(), 0) << relative;
    EXPECT_EQ(bitmap.Height(), 0) << relative;
  }
}

}  // namespace
