// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Cropping away a border of one colour, and the colour text it reads.
#include <gtest/gtest.h>

#include <fstream>

#include "MetafileWriter.h"
#include "PictureFixtures.h"
#include "TempDir.h"
#include "picture/BorderClearing.h"
#include "picture/ColourText.h"
#include "picture/Strips.h"
#include "platform/system/SysUtils.h"

namespace {

using picture::Bounds;
using picture::ClearBorder;
using picture::ColourFromText;
using picture::ColourText;
using picture::FindBorder;

constexpr TColor C = 0x0080FF00;

// A picture from rows of text: '.' is the border colour C, a letter is content.
TBitmap FromRows(const std::vector<std::string>& rows) {
  // The first row sets the width, so there must be at least one row and none may be shorter than
  // the first. Letters become small values, 'a' 0, 'b' 0x10 up to 'f' 0x50, and no letter equals
  // C. A '+' is C + 1, the nearest colour that is still content.
  return MakeBitmap(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), [&](int x, int y) {
    const char c = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
    return c == '.' ? C : c == '+' ? C + 1 : 0x10 * (c - 'a');
  });
}

// The accepted form is leading spaces, an optional sign, then decimal digits or '$' with
// hexadecimal ones. A tab in front or a space behind already makes the text invalid. Hexadecimal
// may fill all 32 bits, so $FFFFFFFF wraps to -1, while decimal 2147483648 is out of range and
// gives white.
TEST(ColourTextTest, ReadsIntegersAndTakesWhiteForAnythingElse) {
  struct Case {
    std::string text;
    TColor colour;
  } cases[] = {
      {"Color", clWhite},      {"", clWhite},           {"16777215", 16777215},   {"0", 0},
      {"-1", -1},              {"  255", 255},          {"+7", 7},                {"$FF", 255},
      {"$ff0000", 16711680},   {"-$1", -1},             {"$FFFFFFFF", -1},        {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"2147483648", clWhite}, {"$100000000", clWhite}, {"12 ", clWhite},
      {"1 2", clWhite},        {"\t5", clWhite},        {"-", clWhite},           {"$", clWhite},
      {"0x10", clWhite},       {"12a", clWhite},
  };
  for (const Case& c : cases) EXPECT_EQ(ColourFromText(c.text), c.colour) << '"' << c.text << '"';
}

// Includes both ends of the range; INT32_MIN matters because its magnitude does not fit in a
// positive 32-bit integer.
TEST(ColourTextTest, EveryColourTextReadsBackAsItsValue) {
  for (TColor colour : {0, 255, 16711680, 16777215, -1, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(ColourFromText(ColourText(colour)), colour);
  }
  EXPECT_EQ(ColourText(16777215), "16777215");
  EXPECT_EQ(ColourText(-1), "-1");
}

// Bounds are left, top, right, bottom, with right and bottom one past the last content pixel: the
// 5 x 4 ring gives 1, 1, 4, 3. A picture all of the border colour gives left and top equal to its
// width and height and right and bottom 0, so left lies beyond right and no content is marked.
TEST(FindBorderTest, FourIndependentScans) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    Bounds bounds;
  } cases[] = {
      {"ring", {".....", ".abc.", ".def.", "....."}, {1, 1, 4, 3}},
      {"no border", {"ab", "cd"}, {0, 0, 2, 2}},
      {"left only", {"..ab", "...c", "..de"}, {2, 0, 4, 3}},
      {"one step from C is content", {"+..", "..."}, {0, 0, 1, 1}},
      // Each scan looks at the whole picture, not only inside the others' bounds.
      {"content in a corner", {"a...", "....", "...."}, {0, 0, 1, 1}},
      {"diagonal", {"a..", "...", "..b"}, {0, 0, 3, 3}},
      {"all C", {"...", "..."}, {3, 2, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(FindBorder(FromRows(c.rows), C), c.bounds) << c.name;
}

TEST(FindBorderTest, ColourThatNoPixelCanHaveFindsNoBorder) {
  const TBitmap bitmap = FromRows({"...", "..."});
  // Both values have bits set above the 24 that hold a pixel's colour. The second equals C in its
  // low 24 bits, so it would match every pixel here if the top byte were masked off before
  // comparing.
  for (TColor colour : {-1, 0x01000000 | C}) EXPECT_EQ(FindBorder(bitmap, colour), (Bounds{0, 0, 3, 2})) << colour;
}

TEST(ClearBorderTest, CropsTheWorkingPictureToItsContent) {
  TPicture working;
  TPicture scratch;
  SetPicture(working, FromRows({".....", ".abc.", ".def.", "....."}));
  ClearBorder(working, scratch, ColourText(C));
  ASSERT_EQ(working.Width(), 3);
  ASSERT_EQ(working.Height(), 2);
  // Content starts at column 1, row 1, so the 'a' from there is now at 0, 0 and the 'f' from
  // column 3, row 2 is at 2, 1.
  EXPECT_EQ(working.Canvas().Pixel(0, 0), 0x10 * ('a' - 'a'));
  EXPECT_EQ(working.Canvas().Pixel(2, 1), 0x10 * ('f' - 'a'));
  EXPECT_EQ(scratch.Width(), 3) << "the scratch picture keeps the cropped result";
}

TEST(ClearBorderTest, BeforeAnyColourIsPickedWhiteGoes_SuchAsTheCutsPadding) {
  TempDir dir;
  TPicture working;
  TPicture scratch;
  SetPicture(working, MakeBitmap(100, 5, Varied));
  picture::CutIntoStrips(working, scratch, dir / "x", [](const std::string&, const std::string&) {});
  // The cut leaves the working picture 132 columns wide, 32 of them padding to the right of the
  // original 100.
  ASSERT_EQ(working.Width(), 132);
  // "Color" is not a number, so it reads as white and the padding is the border. This relies on
  // Varied having something other than white in the outermost rows and columns; otherwise the crop
  // would go further than the original 100 x 5.
  ClearBorder(working, scratch, "Color");
  EXPECT_EQ(working.Width(), 100);
  EXPECT_EQ(working.Height(), 5);
  EXPECT_EQ(working.Canvas().Pixel(99, 4), Varied(99, 4));
}

TEST(ClearBorderTest, ColourPickedOutsideThePictureRemovesNothing) {
  TPicture working;
  TPicture scratch;
  SetPicture(working, FromRows({"...", ".a."}));
  // -1 reads as a valid number but equals no pixel, so the bounds are the whole picture, even
  // though its top row is a single colour.
  ClearBorder(working, scratch, "-1");
  EXPECT_EQ(working.Width(), 3);
  EXPECT_EQ(working.Height(), 2);
}

TEST(ClearBorderTest, PictureEntirelyOfTheColourFailsAndStaysAsItWas) {
  TPicture working;
  TPicture scratch;
  SetPicture(working, FromRows({"...", "..."}));
  // The exception must come before the working picture is touched: its size and its last pixel are
  // checked afterwards.
  EXPECT_THROW(ClearBorder(working, scratch, ColourText(C)), EInvalidOperation);
  EXPECT_EQ(working.Width(), 3);
  EXPECT_EQ(working.Height(), 2);
  EXPECT_EQ(working.Canvas().Pixel(2, 1), C);
}

TEST(ClearBorderTest, NothingLoadedGivesAnEmptyBitmap) {
  TPicture working(385, 241);
  TPicture scratch;
  // Nothing may ask for the canvas before this call, since that alone would give the picture a
  // bitmap, as the next test shows. With no graphic at all the result is a 0 x 0 bitmap and no
  // exception.
  ClearBorder(working, scratch, "Color");
  ASSERT_NE(dynamic_cast<const TBitmap*>(working.Graphic()), nullptr);
  EXPECT_EQ(working.Width(), 0);
  EXPECT_EQ(working.Height(), 0);
}

TEST(ClearBorderTest, FirstClickOnAnEmptyViewerGivesAWhiteBitmapThatClearsToNothing) {
  TPicture working(385, 241);
  TPicture scratch;
  // This read is more than a check: asking for the canvas gives the empty picture a white bitmap
  // of the viewer's size. Clearing white then finds no content and throws, where the untouched
  // picture in the test before does not.
  EXPECT_EQ(working.Canvas().Pixel(10, 10), clWhite);
  EXPECT_THROW(ClearBorder(working, scratch, ColourText(clWhite)), EInvalidOperation);
  EXPECT_EQ(working.Width(), 385);
}

// A metafile has no pixels whatever its size: one of 0 x 0 pixels must not
// be silently replaced by an empty bitmap.
TEST(ClearBorderTest, MetafileOfAnySizeFailsAndStaysShown) {
  using metafile_writer::EmfWriter;
  using metafile_writer::WmfWriter;
  // The EMF frame is given in hundredths of a millimetre, so 2540 is one inch, or 96 pixels at 96
  // dots per inch. The other two have width 0 although a graphic is loaded.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int width;
  } cases[] = {
      {"empty_frame.emf", EmfWriter(0, 0).Finish(), 0},
      {"no_size.wmf", WmfWriter().Finish(), 0},
      {"sized.emf", EmfWriter(2540, 2540).Finish(), 96},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before the picture loads them.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));
    TPicture working(385, 241);
    TPicture scratch;
    working.LoadFromFile(path);
    // Kept to compare addresses after the failure: the same object must still be there, not a copy
    // or a replacement.
    const TGraphic* metafile = working.Graphic();
    ASSERT_EQ(working.Width(), c.width);
    EXPECT_THROW(ClearBorder(working, scratch, "Color"), EInvalidOperation);
    EXPECT_EQ(working.Graphic(), metafile) << "the metafile must stay";
  }
}

// The scratch picture holds the cropped result too; changing either picture
// afterwards must not show in the other.
TEST(ClearBorderTest, CroppedPictureAndScratchPictureStayIndependent) {
  TPicture working;
  TPicture scratch;
  SetPicture(working, FromRows({"......", "..ab..", "..cd..", "......"}));
  // The content spans columns 2 to 3 and rows 1 to 2, so both pictures end up 2 x 2.
  ClearBorder(working, scratch, ColourText(C));
  ASSERT_EQ(scratch.Width(), 2);
  ASSERT_EQ(scratch.Height(), 2);
  EXPECT_EQ(scratch.Canvas().Pixel(1, 1), 0x10 * ('d' - 'a'));

  // Widening the bitmap changes its pixel storage. The old columns must survive and the new ones
  // be white, while the scratch picture keeps width 2; if the two shared one bitmap, the change
  // would show there as well.
  working.Bitmap().SetWidth(4);
  EXPECT_EQ(working.Canvas().Pixel(1, 0), 0x10 * ('b' - 'a'));
  EXPECT_EQ(working.Canvas().Pixel(2, 0), clWhite);
  EXPECT_EQ(working.Canvas().Pixel(3, 1), clWhite);
  EXPECT_EQ(scratch.Width(), 2);
  EXPECT_EQ(scratch.Canvas().Pixel(1, 0), 0x10 * ('b' - 'a'));
}

}  // namespace
