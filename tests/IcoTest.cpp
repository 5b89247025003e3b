// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Icon reading: which image of a real icon is chosen, its pixels against Qt's
// own icon reader and Pillow's expected decode, and the refusal of damaged icons.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/FileContents.h"
#include "platform/image/FormatError.h"
#include "platform/graphics/Graphics.h"
#include "platform/image/IcoFormat.h"
#include "tests/MemoryLimit.h"
#include "platform/system/SysUtils.h"

namespace {

namespace fs = std::filesystem;

// Ends in a slash, so the tables' relative names are appended directly. VELMORA_TESTDATA is a
// string literal set at build time, and the tests that read from here skip themselves when the
// folder is absent.
const std::string kIcons = std::string(VELMORA_TESTDATA) + "/ico/";

// Decodes from memory, with no file name passed on, so a refusal carries the bare reason. The
// bytes die on return; the image handed back must not point into them.
QImage DecodeFile(const std::string& path) {
  const std::vector<std::uint8_t> bytes = FileContentBytes(path);
  return DecodeIco(bytes.data(), bytes.size());
}

// Turns the outcome of a decode into text that can be compared: the reason of a FormatError, or ""
// when the icon loads. An exception of another type is not caught and fails the test that called.
std::string RefusalOf(const std::string& path) {
  try {
    DecodeFile(path);
    return "";
  } catch (const FormatError& error) {
    return error.what();
  }
}

// A real icon, the image we must choose from it (counted from 0 as Qt's reader
// counts) and that image's size.
struct GoodIcon {
  // Relative to kIcons; the test's printed name is made from it as well.
  const char* file;
  // Passed to Qt's reader alone. Our decoder is never told which image to take, so a wrong choice
  // shows as a different size or different pixels.
  int chosen;
  int width;
  int height;
};

// Found by GoogleTest through the argument's namespace, so a failing case is printed as its file
// name instead of as raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const GoodIcon& icon) { return out << icon.file; }

// The sizes in the row comments stand in file order, and the first number is the position of the
// wanted one. For 256, 48, 32, 16 the 32 is at position 2; for 16, 32, 48, 256 it is at position
// 1.
const GoodIcon kGoodIcons[] = {
    {"good/appengine_favicon.ico", 0, 32, 32},        // 32 and 16
    {"good/clang_bugcatcher.ico", 0, 16, 16},         // only one; directory bit count 0
    {"good/cpython_idle.ico", 1, 32, 32},             // 16, 32, 48, 256 PNG
    {"good/fpc_sysinfo.ico", 0, 32, 32},              // 32 and 16, 4-bit
    {"good/graphicsmagick_favicon.ico", 0, 32, 26},   // 32 x 26 is nearer than 16 x 13
    {"good/imagemagick_autoresize.ico", 2, 32, 32},   // 256 PNG, 48, 32, 16
    {"good/pillow_black_and_white.ico", 0, 16, 16},   // 1-bit
    {"good/pillow_hopper.ico", 0, 16, 16},            // 8-bit
    {"good/pillow_hopper_256x256.ico", 0, 256, 256},  // directory size byte 0 means 256
    {"good/pillow_hopper_draw.ico", 0, 16, 16},       // PNG
    {"good/pillow_hopper_mask.ico", 0, 16, 16},       // 1-bit with a mask
    {"good/pillow_pillow.ico", 2, 32, 32},            // 256 PNG, 48, 32, 24, 16
    {"good/pillow_python.ico", 1, 32, 32},            // 16, 32, 48
    {"good/pyasn1_favicon.ico", 0, 30, 32},           // not square
};

// Adds nothing to its base; the type exists so that TEST_P and the instantiation below can be tied
// together by its name.
class GoodIconFile : public testing::TestWithParam<GoodIcon> {};

// Qt's reader gives premultiplied pixels for icons with alpha, so both sides
// are compared premultiplied.
TEST_P(GoodIconFile, ChoosesTheImageNearest32AndReadsItAsQtDoes) {
  const GoodIcon& icon = GetParam();
  const std::string path = kIcons + icon.file;
  if (!fs::exists(path)) GTEST_SKIP() << "icons not found at " << kIcons;
  const QImage ours = DecodeFile(path);
  // Checked before the conversions below, which would hide a wrong format.
  EXPECT_EQ(ours.format(), QImage::Format_ARGB32);
  ASSERT_EQ(ours.width(), icon.width);
  ASSERT_EQ(ours.height(), icon.height);

  QImageReader reader(QString::fromStdString(path), "ico");
  // Has to come before read(), which would otherwise deliver the first image of the file.
  ASSERT_TRUE(reader.jumpToImage(icon.chosen));
  const QImage theirs = reader.read();
  ASSERT_FALSE(theirs.isNull()) << reader.errorString().toStdString();
  // Premultiplying turns a fully transparent pixel into 0 whatever its colour, so qRgba(200, 0, 0,
  // 0) equals qRgba(0, 0, 0, 0) here. Colours hidden under zero alpha are therefore not compared
  // by this test.
  EXPECT_EQ(ours.convertToFormat(QImage::Format_ARGB32_Premultiplied),
            theirs.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// Builds the suffix of the test name from the file name without folder and extension. Names must
// stay unique within the table: two files that differ only in punctuation, such as a-b.ico and
// a_b.ico, would both become a_b.
std::string IconTestName(const testing::TestParamInfo<GoodIcon>& icon) {
  std::string name = fs::path(icon.param.file).stem().string();
  for (char& c : name) {
    // GoogleTest accepts only letters, digits and underscores here. The cast is needed because
    // isalnum is undefined for negative values, which a plain char may hold.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Icons, GoodIconFile, testing::ValuesIn(kGoodIcons), IconTestName);

TEST(IcoRead, KnownPixelsOfPillowsIcons) {
  if (!fs::exists(kIcons)) GTEST_SKIP() << "icons not found at " << kIcons;
  // A fixed value, so this check does not depend on Qt's icon reader.
  EXPECT_EQ(DecodeFile(kIcons + "good/pillow_hopper.ico").pixel(0, 0), qRgba(1, 1, 9, 255));

  // Pillow's expected decode of the masked icon, transparent pixels and all.
  const QImage masked = DecodeFile(kIcons + "good/pillow_hopper_mask.ico");
  // Converted because QImage's comparison also demands equal formats. Nothing is premultiplied
  // this time, so the colours under transparent pixels count too.
  const QImage reference = QImage(QString::fromStdString(kIcons + "reference/pillow__hopper_mask.png"))
                               .convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(reference.isNull());
  EXPECT_EQ(masked, reference);
  // Guards the comparison above against passing on two fully opaque images, which would prove
  // nothing about the mask.
  int transparent = 0;
  for (int y = 0; y < masked.height(); ++y) {
    for (int x = 0; x < masked.width(); ++x) transparent += qAlpha(masked.pixel(x, y)) == 0;
  }
  EXPECT_GT(transparent, 0);
}

// Questionable icons: what we make of each; "" where it loads.
struct QuestionableIcon {
  const char* file;
  // The whole reason, compared for equality, not a part of it.
  const char* refusal;
  // Width and height are read only for icons that load; refused rows hold 0.
  int width;
  int height;
};

TEST(IcoRead, QuestionableIcons) {
  if (!fs::exists(kIcons)) GTEST_SKIP() << "icons not found at " << kIcons;
  const QuestionableIcon cases[] = {
      // The image's own size counts, not the directory's.
      {"questionable/made_dir_says_32x32_dib_is_16x16.ico", "", 16, 16},
      {"questionable/pillow_hopper_unexpected.ico", "", 16, 16},
      // A cursor holds its image as an icon does.
      {"questionable/pillow_deerstalker.cur", "", 32, 32},
      {"questionable/oauth2client_favicon.ico", "the file is a PNG picture, not an icon", 0, 0},
  };
  for (const QuestionableIcon& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = kIcons + c.file;
    EXPECT_EQ(RefusalOf(path), c.refusal);
    // A refused icon has no image to measure, and decoding it again would throw out of the test.
    if (*c.refusal != '\0') continue;
    const QImage image = DecodeFile(path);
    EXPECT_EQ(image.width(), c.width);
    EXPECT_EQ(image.height(), c.height);
  }
  // The directory that lies about the size still names the same image.
  EXPECT_EQ(DecodeFile(kIcons + "questionable/made_dir_says_32x32_dib_is_16x16.ico"),
            DecodeFile(kIcons + "good/pillow_hopper.ico"));
}

TEST(IcoRead, DamagedIconsOfTheCollectionAreRefused) {
  if (!fs::exists(kIcons)) GTEST_SKIP() << "icons not found at " << kIcons;
  // Must be in place before the first decode and live to the end of the test: the bomb's expected
  // reason quotes the 1024 MiB that are free, which would otherwise vary with the machine.
  const FixedMemoryLimit limit;  // 1 GiB: the bomb's 8 GiB would fit on a large machine
  const std::map<std::string, std::string> cases = {
      {"bad/pillow_decompression_bomb.ico",
       "65535 x 32767 pixels is larger than Velmora can hold: its pixels take 8200 MiB of memory, and 1024 MiB is free "
       "for them"},
      {"bad/pillow_no_cursors.cur", "the icon holds no images"},
      {"bad/made_empty.ico", "the file is too short to be an icon"},
      {"bad/made_trunc_in_header.ico", "the file is too short to be an icon"},
      {"bad/made_trunc_in_directory.ico", "the file ends inside the icon directory"},
      {"bad/made_trunc_in_dib.ico", "image 1 runs past the end of the file"},
      {"bad/made_trunc_in_png.ico", "image 1 runs past the end of the file"},
      {"bad/made_count_too_big.ico", "the file ends inside the icon directory"},
      {"bad/made_count_zero.ico", "the icon holds no images"},
      {"bad/made_wrong_type.ico", "type 3 is neither an icon (1) nor a cursor (2)"},
      {"bad/made_offset_past_eof.ico", "image 1 runs past the end of the file"},
      {"bad/made_size_past_eof.ico", "image 1 runs past the end of the file"},
      {"bad/made_offset_into_directory.ico", "image 4 starts inside the icon directory"},
      {"bad/made_dib_bitcount33.ico", "bit count 33 is not an icon bit depth"},
      {"bad/made_dib_huge_dims.ico",
       "2147483647 x 1073741823 pixels is larger than Velmora can hold: a side may have at most 65536 pixels"},
  };
  std::size_t seen = 0;
  for (const auto& file : fs::directory_iterator(kIcons + "bad")) {
    // The folder is put back in front so that the name matches the keys of the table.
    const std::string name = "bad/" + file.path().filename().string();
    SCOPED_TRACE(name);
    ++seen;
    const auto row = cases.find(name);
    // Stops the test here, since the next check reads through the iterator, which must not be
    // end().
    ASSERT_NE(row, cases.end()) << "no expected reason";
    EXPECT_EQ(RefusalOf(file.path().string()), row->second);
  }
  // Each file found had a row, and names in a folder are unique, so equal counts mean that no row
  // lacks its file.
  EXPECT_EQ(seen, cases.size());
}

// One row per file in tests/bad/*.ico: part of the reason it must be refused with.
const std::map<std::string, std::string> kBadIcoFiles = {
    {"ico_bitcount_16.ico", "bit count 16 is not an icon bit depth"},
    {"ico_bomb.ico", "60000 x 60000 pixels is larger than Velmora can hold"},
    {"ico_compression_rle8.ico", "compression 1 is not used in icons"},
    {"ico_count_zero.ico", "the icon holds no images"},
    {"ico_dib_header_cut.ico", "image 1 ends inside its header"},
    {"ico_directory_cut.ico", "ends inside the icon directory"},
    {"ico_entry_empty.ico", "image 1 has no data"},
    {"ico_header_size_12.ico", "image header size 12 is not valid"},
    {"ico_height_one.ico", "height 1 is not a valid size"},
    {"ico_offset_in_directory.ico", "image 1 starts inside the icon directory"},
    {"ico_palette_300.ico", "a palette of 300 colours is more than 256"},
    {"ico_pixels_cut.ico", "ends inside the icon's pixels"},
    {"ico_planes_0.ico", "the number of planes is 0, not 1"},
    {"ico_png_damaged.ico", "PNG image 1 cannot be read"},
    {"ico_png_file.ico", "the file is a PNG picture, not an icon"},
    {"ico_png_huge.ico", "PNG image of 100000 x 100000 pixels is larger than Velmora can hold"},
    {"ico_png_no_header.ico", "PNG image 1 has no header"},
    {"ico_reserved_1.ico", "the reserved field is 1, not 0"},
    {"ico_second_past_end.ico", "image 2 runs past the end of the file"},
    {"ico_too_short.ico", "too short to be an icon"},
    {"ico_type_3.ico", "type 3 is neither an icon (1) nor a cursor (2)"},
    {"ico_width_zero.ico", "width 0 is not a valid size"},
};

TEST(IcoRead, OurDamagedFilesAreRefusedWithTheirReason) {
  const FixedMemoryLimit limit;
  // These icons lie beside the test sources, so there is no skip: a missing folder makes the
  // iterator throw and the test fail.
  const fs::path folder = fs::path(VELMORA_TESTS_DIR) / "bad";
  std::size_t seen = 0;
  for (const auto& file : fs::directory_iterator(folder)) {
    // Other kinds of file may share the folder; they must not be looked up or counted, or the
    // final count would be wrong.
    if (file.path().extension() != ".ico") continue;
    const std::string name = file.path().filename().string();
    SCOPED_TRACE(name);
    ++seen;
    const auto row = kBadIcoFiles.find(name);
    ASSERT_NE(row, kBadIcoFiles.end()) << "no expected reason";
    const std::string refusal = RefusalOf(file.path().string());
    // Looks for the row's text anywhere in the reason, unlike the exact match for the collection.
    // The row for ico_bomb.ico can thus stop at "larger than Velmora can hold" and leave open what
    // follows.
    EXPECT_NE(refusal.find(row->second), std::string::npos) << "got \"" << refusal << "\"";
  }
  EXPECT_EQ(seen, kBadIcoFiles.size()) << "a file of the table is missing from " << folder;
}

TEST(IcoRead, LoadingAnIconThroughThePicture) {
  if (!fs::exists(kIcons)) GTEST_SKIP() << "icons not found at " << kIcons;
  TPicture picture;
  picture.LoadFromFile(kIcons + "good/pillow_pillow.ico");
  EXPECT_EQ(picture.Width(), 32);
  EXPECT_EQ(picture.Height(), 32);
  // The size alone would not show that the picture holds an icon object and not some other
  // graphic.
  ASSERT_NE(dynamic_cast<const TIcon*>(picture.Graphic()), nullptr);

  const std::string bad = kIcons + "bad/made_wrong_type.ico";
  try {
    picture.LoadFromFile(bad);
    // Returns from the test at once; it does not throw, so the handler below is not entered.
    FAIL() << "the bad icon loaded";
  } catch (const EInvalidGraphic& error) {
    const std::string message = error.what();
    // Through TPicture the error is an EInvalidGraphic, and its message has to name the file as
    // well as the decoder's reason.
    EXPECT_NE(message.find(bad), std::string::npos) << message;
    EXPECT_NE(message.find("type 3"), std::string::npos) << message;
  }
  // A failed load must leave the earlier picture in place: the width is still that of the first
  // icon.
  EXPECT_EQ(picture.Width(), 32);
}

}  // namespace
