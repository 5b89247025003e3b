// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The window with pictures as large as memory allows, and beyond it.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "platform/system/AvailableMemory.h"
#include "tests/GuiHelpers.h"
#include "tests/MemoryLimit.h"
#ifdef VELMORA_CUT
#include "tests/VelmoraCutRun.h"
#endif

namespace {

namespace fs = std::filesystem;

// A one-bit BMP: white but for a content rectangle of black with white
// diagonals every fifth pixel, written row by row so that a picture of
// gigabytes costs a file of megabytes.
struct OneBitPicture {
  int width, height;
  int left, top, contentWidth, contentHeight;

  // The content's own corner is white, since 0 + 0 is a multiple of five, but the pixels right of
  // it and below it are black, so clearing the border still finds the full rectangle.
  bool Black(int x, int y) const {
    const int cx = x - left;
    const int cy = y - top;
    return cx >= 0 && cy >= 0 && cx < contentWidth && cy < contentHeight && (cx + cy) % 5 != 0;
  }

  void Write(const std::string& path) const {
    // BMP rows are padded to whole 32-bit words: 40 pixels need 5 bytes and take 8, and 40000
    // pixels take 5000.
    const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) + 31) / 32 * 4;
    const std::uint32_t offset = 14 + 40 + 8;
    std::vector<std::uint8_t> head(offset, 0);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) head[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    head[0] = 'B';
    head[1] = 'M';
    put32(2, offset + rowBytes * static_cast<std::uint32_t>(height));
    put32(10, offset);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    // A positive height means that the rows are stored from the bottom up, which the last loop
    // below follows.
    put32(22, static_cast<std::uint32_t>(height));
    head[26] = 1;   // planes
    head[28] = 1;   // bits a pixel
    head[54] = head[55] = head[56] = 0xFF;  // colour 0 white, colour 1 black
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // Rows differ only by their place in the five-row pattern.
    std::vector<std::vector<char>> rows(6, std::vector<char>(rowBytes, 0));
    // Rows five apart have the same bits, so one buffer for each phase is enough. The sixth,
    // rows[5], stays zero and serves as the white row above and below the content.
    for (int phase = 0; phase < 5; ++phase) {
      for (int x = 0; x < width; ++x) {
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
        if (Black(x, top + phase)) rows[phase][x / 8] |= static_cast<char>(0x80 >> (x % 8));
      }
    }
    for (int fileRow = 0; fileRow < height; ++fileRow) {
      const int y = height - 1 - fileRow;
      const bool inside = y >= top && y < top + contentHeight;
      const std::vector<char>& row = inside ? rows[(y - top) % 5] : rows[5];
      out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
  }
};

class LargePicture : public WithMainWindow {
 protected:
  void Open(const std::string& path) {
    // Typing adds to what the box holds, so a second path would otherwise follow the first.
    Form().Edit1->clear();
    TypeKeys(Form().Edit1, QString::fromStdString(path));
    QTest::mouseClick(Form().Button4, Qt::LeftButton);
  }
  TPicture& Viewer() { return Form().Image1->Picture(); }
};

TEST_F(LargePicture, PictureBeyondTheFreeMemoryIsRefusedNamingItsSize) {
  const OneBitPicture small{40, 30, 5, 5, 20, 20};
  const OneBitPicture large{5000, 4000, 10, 10, 100, 100};  // 80 MiB of pixels
  small.Write(Path("small.bmp"));
  large.Write(Path("large.bmp"));
  ModalAnswerer answerer;
  Open(Path("small.bmp"));
  ASSERT_EQ(Viewer().Width(), 40);
  {
    // Holds to the end of this block. The same file then opens below, so the refusal comes from
    // the limit and not from the file.
    const FixedMemoryLimit limit(std::int64_t{64} << 20);
    Open(Path("large.bmp"));
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, "Cannot open \"" + Path("large.bmp") +
                                          "\": A bitmap of 5000 x 4000 pixels is larger than Velmora can hold: its "
                                          "pixels take 78 MiB of memory, and 64 MiB is free for them.");
    EXPECT_EQ(Viewer().Width(), 40);  // the picture before is kept
  }
  Open(Path("large.bmp"));
  EXPECT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(Viewer().Width(), 5000);
}

// 40000 x 20000 is 3 GiB of pixels, with offsets past 2^31 bytes in every step,
// and still cut into the strips velmora-cut makes.
TEST_F(LargePicture, PictureOfGigabytesOpensPicksClearsAndCutsAsVelmoraCutDoes) {
#ifndef VELMORA_CUT
  GTEST_SKIP() << "velmora-cut is not built";
#else
  // The cast comes before the shift because 6 << 30 does not fit in a 32-bit int. Where the free
  // memory is unknown, value_or(0) skips the test too.
  const std::int64_t needed = std::int64_t{6} << 30;
  if (AvailableMemory().value_or(0) < needed) GTEST_SKIP() << "needs 6 GiB of free memory";
  // The content starts three bits into a byte, as 123 = 15 * 8 + 3, and its width is exactly 100
  // strips of 44.
  const OneBitPicture picture{40000, 20000, 123, 77, 4400, 19800};
  const std::string path = Path("big.bmp");
  picture.Write(path);
  ModalAnswerer answerer;

  Open(path);
  ASSERT_EQ(Viewer().Width(), 40000);
  ASSERT_EQ(Viewer().Height(), 20000);
  QTest::mouseClick(Form().Image1, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_EQ(Form().Label3->Caption(), "16777215");
  QTest::mouseClick(Form().Button3, Qt::LeftButton);
  ASSERT_EQ(Viewer().Width(), picture.contentWidth);
  ASSERT_EQ(Viewer().Height(), picture.contentHeight);
  QTest::mouseClick(Form().Button2, Qt::LeftButton);
  EXPECT_TRUE(answerer.boxes.empty());

  // The window's strips lie beside big.bmp under the same names, so the command writes its own to
  // another folder.
  fs::create_directories(Path("cli"));
  const ProcessResult cut = RunVelmoraCut({"--clear-border", "--pick", "2,2", "-o", "cli", "big.bmp"}, dir_.path());
  ASSERT_EQ(cut.exitCode, 0) << cut.err;
  int strips = 0;
  // Goes on while either side has a strip, so that one extra strip on one side fails the test
  // instead of ending the loop.
  for (int k = 1; fs::exists(picture::StripFileName(path, k)) || fs::exists(picture::StripFileName(Path("cli/big.bmp"), k)); ++k) {
    SCOPED_TRACE("strip " + std::to_string(k));
    const auto window = FileContent(picture::StripFileName(path, k));
    const auto cli = FileContent(picture::StripFileName(Path("cli/big.bmp"), k));
    ASSERT_TRUE(window && cli);
    // Not ASSERT_EQ, which would print both files' bytes on a failure.
    ASSERT_TRUE(*window == *cli);
    ++strips;
  }
  // A width that is a multiple of 44 still gets one more strip: 4400 / 44 + 1 = 101.
  EXPECT_EQ(strips, picture.contentWidth / 44 + 1);
#endif
}

}  // namespace
