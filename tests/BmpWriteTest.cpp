// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Saving bitmaps as BMP files: the header, the pixels as an independent
// reader sees them, and the failures.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QImage>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/FileContents.h"
#include "PictureFixtures.h"
#include "TempDir.h"
#include "platform/image/BmpFormat.h"
#include "platform/system/SysUtils.h"

namespace {

// Builds the value from the highest byte down, so the result does not depend on the byte order of
// the machine: 4E 00 00 00 gives 78. The cast keeps bytes of 0x80 and above from being
// sign-extended into the bits above them. The caller must make sure that four bytes exist from
// that offset.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

std::uint16_t Le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

TEST(BmpWrite, HeadersAndPaddedBottomUpRows) {
  TempDir dir;
  // 3 x 2: rows of 9 bytes padded to 12.
  TBitmap bitmap = MakeBitmap(3, 2, [](int x, int y) { return y == 0 ? 0x000000FF << (8 * x) : 0x00102030; });
  const std::string path = dir / "small.bmp";
  bitmap.SaveToFile(path);
  const std::string bytes = FileContent(path).value_or("");
  // An ASSERT, because the reads below index the string by fixed offsets; a file that could not be
  // read has become an empty string and stops here.
  ASSERT_EQ(bytes.size(), 14u + 40u + 24u);
  // file header
  EXPECT_EQ(bytes.substr(0, 2), "BM");
  EXPECT_EQ(Le32(bytes, 2), 78u);   // file size
  EXPECT_EQ(Le32(bytes, 6), 0u);    // reserved words
  EXPECT_EQ(Le32(bytes, 10), 54u);  // pixel data offset
  // information header
  EXPECT_EQ(Le32(bytes, 14), 40u);  // header size
  EXPECT_EQ(Le32(bytes, 18), 3u);   // width
  EXPECT_EQ(Le32(bytes, 22), 2u);   // positive height: bottom-up
  EXPECT_EQ(Le16(bytes, 26), 1u);   // planes
  EXPECT_EQ(Le16(bytes, 28), 24u);  // bits per pixel
  EXPECT_EQ(Le32(bytes, 30), 0u);   // no compression
  EXPECT_EQ(Le32(bytes, 46), 0u);   // no colour table
  // The bottom row comes first, blue-green-red, then three bytes of padding.
  const std::string bottom("\x10\x20\x30\x10\x20\x30\x10\x20\x30\0\0\0", 12);
  // The top row is pure red, green and blue, since a colour value holds red in its low byte: 0xFF,
  // 0xFF00, 0xFF0000. In the file's blue-green-red order that gives 00 00 FF, 00 FF 00, FF 00 00.
  // The explicit length of 12 is needed because the text contains zero bytes.
  const std::string top("\0\0\xFF\0\xFF\0\xFF\0\0\0\0\0", 12);
  EXPECT_EQ(bytes.substr(54, 12), bottom);
  EXPECT_EQ(bytes.substr(66, 12), top);
}

// Rows are padded to a multiple of four bytes, so widths 1, 2, 3 and 4 need 1, 2, 3 and 0 bytes of
// padding, which covers each possible amount.
TEST(BmpWrite, QtReadsBackEveryPixelForEveryRowPadding) {
  TempDir dir;
  for (int width : {1, 2, 3, 4, 5, 44, 45}) {
    TBitmap bitmap = MakeBitmap(width, 7, Varied);
    const std::string path = dir / ("w" + std::to_string(width) + ".bmp");
    bitmap.SaveToFile(path);
    const QImage image(QString::fromStdString(path), "BMP");
    // An image that Qt cannot read has width 0, so a failed load stops here, before any pixel is
    // read.
    ASSERT_EQ(image.width(), width);
    ASSERT_EQ(image.height(), 7);
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < width; ++x) ASSERT_EQ(QtColourValue(image, x, y), Varied(x, y)) << width << ": " << x << "," << y;
    }
  }
}

TEST(BmpWrite, BitmapWithoutPixelsGivesAnEmptyFileReplacingTheOldOne) {
  TempDir dir;
  const std::string path = dir / "empty.bmp";
  std::ofstream(path) << "old content";
  TBitmap bitmap;
  // Only the width is set, so there is still no row to write.
  bitmap.SetWidth(44);
  bitmap.SaveToFile(path);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(BmpWrite, FileThatCannotBeCreatedFailsNamingIt) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.bmp");
  // 304 characters, more than the 255 bytes that common Linux file systems allow for one name.
  const std::string tooLong = dir / (std::string(300, 'x') + ".bmp");
  TBitmap bitmap = MakeBitmap(2, 2, Varied);
  for (const std::string& path : {dir / "missing/strip.bmp", dir / "folder.bmp", tooLong}) {
    try {
      bitmap.SaveToFile(path);
      // Records the failure without leaving the loop, so the remaining paths are still tried.
      ADD_FAILURE() << path << " was written";
    } catch (const EFCreateError& error) {
      EXPECT_NE(std::string(error.what()).find("\"" + path + "\""), std::string::npos) << error.what();
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.bmp"));
  // The one entry is folder.bmp itself; the iterator skips the dot entries.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no stray files left";
}

// A write that fails part-way, as on a full disk, reports the file and leaves
// neither a truncated file nor a stray temporary one.
TEST(BmpWrite, WriteFailingPartWayLeavesTheEarlierFile) {
  TempDir dir;
  const std::string path = dir / "strip.bmp";
  std::ofstream(path) << "earlier strip";
  // Needs 54 + 200 * 600 = 120054 bytes, far beyond the limit set below, so the write cannot
  // complete.
  TBitmap bitmap = MakeBitmap(200, 200, Varied);

  // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write call returns an error instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Only the soft limit is lowered. The hard limit stays as it was, which lets an unprivileged
  // process raise the soft one again afterwards.
  rlimit small = saved;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string message;
  try {
    bitmap.SaveToFile(path);
  } catch (const EFCreateError& error) {
    message = error.what();
  }
  // The limit holds for the whole process, so it is put back before the checks and the tests that
  // follow.
  setrlimit(RLIMIT_FSIZE, &saved);

  // If nothing was thrown the message is still empty, so this check also catches a failure that
  // went unreported.
  EXPECT_NE(message.find(path), std::string::npos) << "the failure must be reported: " << message;
  EXPECT_EQ(FileContent(path), "earlier strip");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no stray files left";
}

}  // namespace

namespace {

TEST(BmpWrite, WritingThroughASymbolicLinkReplacesTheFileItNames) {
  TempDir dir;
  const std::string target = dir / "real.bmp";
  const std::string link = dir / "link.bmp";
  std::ofstream(target) << "old";
  std::filesystem::create_symlink(target, link);
  MakeBitmap(2, 2, Varied).SaveToFile(link);
  // is_symlink looks at the link itself and does not follow it, so it would be false had the save
  // put a regular file in the link's place.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(FileContent(target).value_or("").substr(0, 2), "BM");
}

}  // namespace
