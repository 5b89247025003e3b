// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Cutting BMP files straight from their rows must give the very strips that
// loading the picture, clearing its border and cutting it give, for every
// uncompressed layout the reader takes, and fail where that fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <typeinfo>

#include "FileContents.h"
#include "MemoryLimit.h"
#include "TempDir.h"
#include "picture/ColourText.h"
#include "picture/StreamCut.h"
#include "platform/system/SysUtils.h"

namespace {

namespace fs = std::filesystem;

// The strip files of a stem, in order, as long as they exist.
std::vector<std::string> StripsOf(const std::string& stem) {
  std::vector<std::string> strips;
  for (int k = 1; fs::exists(picture::StripFileName(stem, k)); ++k) {
    strips.push_back(FileContent(picture::StripFileName(stem, k)).value_or("<unreadable>"));
  }
  return strips;
}

void NoWarning(const std::string&, const std::string&) {}

// What one path gave: the strips, or the class of the error and its message.
struct Outcome {
  std::vector<std::string> strips;
  std::string errorClass;
  std::string message;
};

template <typename Cut>
Outcome Run(Cut&& cut, const std::string& stem) {
  Outcome outcome;
  try {
    cut();
  } catch (const std::exception& error) {
    outcome.errorClass = typeid(error).name();
    outcome.message = error.what();
  }
  outcome.strips = StripsOf(stem);
  return outcome;
}

// How the window does it: load, clear the border when asked (the colour of
// pixel 0,0 when pick is set), cut.
Outcome WindowCut(const std::string& file, const std::string& stem, bool clear,
                  const picture::CutSettings& settings = {}) {
  return Run(
      [&] {
        TPicture working;
        TPicture scratch;
        working.LoadFromFile(file);
        if (clear) picture::ClearBorder(working, scratch, picture::ColourText(working.Canvas().Pixel(0, 0)));
        picture::CutIntoStrips(working, scratch, stem, NoWarning, settings);
      },
      stem);
}

// The same job from the rows; nothing when the file is not read row by row.
std::optional<Outcome> StreamedCut(const std::string& file, const std::string& stem, bool clear,
                                   std::size_t bandBytes = picture::StreamedBmp::kBandBytes,
                                   const picture::CutSettings& settings = {}) {
  bool rowByRow = true;
  Outcome outcome = Run(
      [&] {
        const auto bmp = picture::StreamedBmp::Open(file);
        if (!bmp) {
          rowByRow = false;
          return;
        }
        picture::Bounds kept{0, 0, bmp->Width(), bmp->Height()};
        if (clear) kept = bmp->KeptBounds(picture::ColourText(bmp->PixelAt(0, 0)));
        bmp->CutIntoStrips(kept, stem, NoWarning, bandBytes, settings);
      },
      stem);
  if (!rowByRow) return std::nullopt;
  return outcome;
}

// Runs both paths on the file into their own folders and compares them;
// returns whether the file was read by rows.
bool ExpectSameStrips(const TempDir& dir, const std::string& file, bool clear,
                      std::size_t bandBytes = picture::StreamedBmp::kBandBytes,
                      const picture::CutSettings& settings = {}) {
  const std::string name = fs::path(file).filename().string() + (clear ? ".cleared" : "");
  fs::create_directories(dir.path() / "window");
  fs::create_directories(dir.path() / "rows");
  const Outcome window = WindowCut(file, dir / ("window/" + name), clear, settings);
  const std::optional<Outcome> rows = StreamedCut(file, dir / ("rows/" + name), clear, bandBytes, settings);
  if (!rows) return false;  // loaded whole by the window's own code
  EXPECT_EQ(rows->errorClass, window.errorClass) << "rows: " << rows->message << "\nwindow: " << window.message;
  // Only a picture too large to hold whole is cut from its rows but not loaded.
  if (window.message.find("larger than Velmora can hold") == std::string::npos) {
    EXPECT_TRUE(rows->strips == window.strips)
        << rows->strips.size() << " strips from the rows, " << window.strips.size() << " from the picture";
  }
  if (window.errorClass.empty()) {
    EXPECT_FALSE(window.strips.empty());
  }
  return true;
}

TEST(StreamCut, EveryBmpOfTheSuiteCutsAsTheWindowCutsIt) {
  const fs::path suite = fs::path(VELMORA_TESTDATA) / "bmp";
  if (!fs::exists(suite)) GTEST_SKIP() << suite << " is absent";
  TempDir dir;
  int files = 0;
  int byRows = 0;
  for (const char* folder : {"g", "q", "b"}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(suite / folder)) {
      if (entry.path().extension() != ".bmp") continue;
      SCOPED_TRACE(entry.path().string());
      byRows += ExpectSameStrips(dir, entry.path().string(), false);
      ExpectSameStrips(dir, entry.path().string(), true);
      ++files;
    }
  }
  EXPECT_GT(files, 80);
  EXPECT_GT(byRows, 60);  // all but the compressed and embedded ones
}

// ---- pictures made for every layout ----

// An uncompressed BMP of random pixels with a frame of pixel value 0 (3 columns
// at the left, 5 at the right, 2 rows at the top, 1 at the bottom) so that
// clearing it finds a border of a different width on every side.
struct Layout {
  const char* what;
  std::uint32_t headerSize;
  std::uint16_t bits;
  std::vector<std::uint32_t> masks;  // none: no colour masks
  bool topDown = false;
  std::uint32_t compression = 0;
};

std::ostream& operator<<(std::ostream& out, const Layout& layout) { return out << layout.what; }

std::vector<std::uint8_t> MakeFramedBmp(const Layout& layout, int width, int height, unsigned variant) {
  std::mt19937 random(variant);
  const bool core = layout.headerSize == 12;
  const std::size_t entrySize = core ? 3 : 4;
  const std::size_t paletteSize = layout.bits <= 8 ? (std::size_t{1} << layout.bits) - (layout.bits == 8 ? 17 : 0) : 0;
  const bool masksAfterHeader = !layout.masks.empty() && layout.headerSize == 40;
  const std::size_t offset =
      14 + layout.headerSize + (masksAfterHeader ? 4 * layout.masks.size() : 0) + entrySize * paletteSize;
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * layout.bits + 31) / 32 * 4;
  std::vector<std::uint8_t> file(offset + rowBytes * static_cast<std::size_t>(height));
  const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put(2, static_cast<std::uint32_t>(file.size()), 4);
  put(10, static_cast<std::uint32_t>(offset), 4);
  put(14, layout.headerSize, 4);
  if (core) {
    put(18, static_cast<std::uint32_t>(width), 2);
    put(20, static_cast<std::uint32_t>(height), 2);
    put(22, 1, 2);
    put(24, layout.bits, 2);
  } else {
    put(18, static_cast<std::uint32_t>(width), 4);
    put(22, static_cast<std::uint32_t>(layout.topDown ? -height : height), 4);
    put(26, 1, 2);
    put(28, layout.bits, 2);
    put(30, layout.compression, 4);
    put(46, static_cast<std::uint32_t>(paletteSize), 4);
    for (std::size_t i = 0; i < layout.masks.size(); ++i) put(54 + 4 * i, layout.masks[i], 4);
  }
  for (std::size_t i = 0, at = offset - entrySize * paletteSize; i < paletteSize; ++i, at += entrySize) {
    put(at, static_cast<std::uint32_t>(random()) & 0xFFFFFF, static_cast<int>(entrySize));
  }
  for (int y = 0; y < height; ++y) {
    const int fileRow = layout.topDown ? y : height - 1 - y;
    const std::size_t row = offset + rowBytes * static_cast<std::size_t>(fileRow);
    for (int x = 0; x < width; ++x) {
      const bool frame = x < 3 || x >= width - 5 || y < 2 || y >= height - 1;
      // Never 0 inside, so that the frame is all the border there is.
      const std::uint32_t value = frame ? 0 : 1 + static_cast<std::uint32_t>(random()) % ((1u << std::min<int>(layout.bits, 31)) - 1);
      if (layout.bits < 8) {
        const std::size_t bit = static_cast<std::size_t>(x) * layout.bits;
        const int shift = 8 - layout.bits - static_cast<int>(bit % 8);
        file[row + bit / 8] = static_cast<std::uint8_t>(file[row + bit / 8] | value << shift);
      } else {
        put(row + static_cast<std::size_t>(x) * layout.bits / 8, value, layout.bits / 8);
      }
    }
    // Padding bytes are not pixels: noise there must not show.
    for (std::size_t at = row + (static_cast<std::size_t>(width) * layout.bits + 7) / 8; at < row + rowBytes; ++at) {
      file[at] = static_cast<std::uint8_t>(random());
    }
  }
  return file;
}

const Layout kLayouts[] = {
    {"1 bit", 40, 1, {}},
    {"1 bit top-down", 40, 1, {}, true},
    {"2 bits", 40, 2, {}},
    {"4 bits", 40, 4, {}},
    {"4 bits top-down", 40, 4, {}, true},
    {"8 bits short palette", 40, 8, {}},
    {"8 bits top-down", 40, 8, {}, true},
    {"8 bits OS/2 1.x header", 12, 8, {}},
    {"1 bit OS/2 1.x header", 12, 1, {}},
    {"24 bits OS/2 1.x header", 12, 24, {}},
    {"8 bits OS/2 2.x header", 64, 8, {}},
    {"16 bits 5-5-5", 40, 16, {}},
    {"16 bits 5-6-5 masks after the header", 40, 16, {0xF800, 0x07E0, 0x001F}, false, 3},
    {"16 bits 4-4-4 masks in a V4 header, top-down", 108, 16, {0x0F00, 0x00F0, 0x000F, 0xF000}, true, 3},
    {"24 bits", 40, 24, {}},
    {"24 bits top-down", 40, 24, {}, true},
    {"24 bits V5 header", 124, 24, {}},
    {"32 bits", 40, 32, {}},
    {"32 bits top-down", 40, 32, {}, true},
    {"32 bits 10-10-10 masks in a 52-byte header", 52, 32, {0x3FF00000, 0x000FFC00, 0x000003FF}, false, 3},
    {"32 bits alpha masks in a 56-byte header", 56, 32, {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF}, false, 6},
    {"32 bits 1-bit masks", 40, 32, {0x1, 0x2, 0x4}, true, 3},
};

class MadeLayout : public testing::TestWithParam<Layout> {};

TEST_P(MadeLayout, CutsAndClearsAsTheWindowDoes) {
  TempDir dir;
  // Widths about a strip, a strip and a bit, and several strips in several
  // groups: a budget of one byte gives groups of one strip on one thread,
  // 6100 bytes groups of two strips on two threads. Short rows are read in
  // bands of many rows, the last one shorter when the picture is tall; long
  // rows a strip's span at a time.
  for (const auto& [width, height, bandBytes] :
       std::vector<std::tuple<int, int, std::size_t>>{{9, 4, picture::StreamedBmp::kBandBytes},
                                                      {53, 7, picture::StreamedBmp::kBandBytes},
                                                      {233, 11, 1},
                                                      {233, 11, 6100},
                                                      {61, 701, picture::StreamedBmp::kBandBytes},
                                                      {1500, 5, 1}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", groups of " + std::to_string(bandBytes));
    const std::string file = dir / ("made-" + std::to_string(width) + ".bmp");
    const std::vector<std::uint8_t> bytes = MakeFramedBmp(GetParam(), width, height, static_cast<unsigned>(width));
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    for (const bool clear : {false, true}) ExpectSameStrips(dir, file, clear, bandBytes);

    // The frame is what is cleared, and the pixels read one by one are the picture's.
    const auto bmp = picture::StreamedBmp::Open(file);
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->KeptBounds(picture::ColourText(bmp->PixelAt(0, 0))), (picture::Bounds{3, 2, width - 5, height - 1}));
    TPicture loaded;
    loaded.LoadFromFile(file);
    for (const auto& [x, y] : {std::pair{0, 0}, {width - 1, 0}, {4, height - 2}, {width - 6, 2}, {width, 0}, {-1, 2}, {0, height}}) {
      EXPECT_EQ(bmp->PixelAt(x, y), loaded.Canvas().Pixel(x, y)) << x << ", " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, MadeLayout, testing::ValuesIn(kLayouts));

// Strips of other widths, odd ones among them whose rows need padding, cut
// from the rows as from the loaded picture, in groups of one strip or many,
// on one thread or several.
TEST(StreamCutWidths, OtherStripWidthsCutAsTheWindowCutsThem) {
  TempDir dir;
  for (const Layout& layout : {kLayouts[1], kLayouts[12], kLayouts[14], kLayouts[17]}) {
    const std::string file = dir / "made.bmp";
    const std::vector<std::uint8_t> bytes = MakeFramedBmp(layout, 101, 6, 7);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    for (const int stripWidth : {1, 3, 5, 45, 101, 300}) {
      for (const auto& [bandBytes, threads] : std::vector<std::pair<std::size_t, int>>{{1, 1}, {picture::StreamedBmp::kBandBytes, 2}}) {
        SCOPED_TRACE(std::string(layout.what) + ", strips " + std::to_string(stripWidth) + " wide, groups of " +
                     std::to_string(bandBytes) + " bytes on " + std::to_string(threads) + " threads");
        picture::CutSettings settings;
        settings.stripWidth = stripWidth;
        settings.budget.threads = threads;
        for (const bool clear : {false, true}) ASSERT_TRUE(ExpectSameStrips(dir, file, clear, bandBytes, settings));
        fs::remove_all(dir.path() / "window");
        fs::remove_all(dir.path() / "rows");
      }
    }
  }
}

// ---- files that are not what they were ----

class StreamCutFile : public testing::Test {
 protected:
  void SetUp() override {
    bytes = MakeFramedBmp(kLayouts[14], 200, 30, 5);
    Write(bytes);
  }
  void Write(const std::vector<std::uint8_t>& content) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }

  TempDir dir;
  std::string file = dir / "picture.bmp";
  std::vector<std::uint8_t> bytes;
};

TEST_F(StreamCutFile, AFileChangedOrShortenedWhileReadIsAnErrorNamingIt) {
  struct Case {
    const char* what;
    std::function<void(const std::string&, std::vector<std::uint8_t>)> change;
    const char* reason;
  };
  const auto rewrite = [this](const std::string&, std::vector<std::uint8_t> content) {
    content.back() ^= 1;
    Write(content);
    const timespec times[2] = {{1, 0}, {1, 0}};  // a time no write gives it
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
  };
  const Case cases[] = {
      {"shortened", [](const std::string& path, std::vector<std::uint8_t>) { fs::resize_file(path, 2000); },
       "the file became shorter while it was read"},
      {"emptied", [](const std::string& path, std::vector<std::uint8_t>) { fs::resize_file(path, 0); },
       "the file became shorter while it was read"},
      {"rewritten", rewrite, "it changed while it was read"},
      {"replaced", [](const std::string& path, std::vector<std::uint8_t>) {
         fs::copy_file(path, path + ".new");
         fs::rename(path + ".new", path);
       }, "it changed while it was read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In one band, and a row a band, each band mapped afresh.
    for (const auto& [clear, bandBytes] : {std::pair{false, picture::StreamedBmp::kBandBytes},
                                           std::pair{true, picture::StreamedBmp::kBandBytes},
                                           std::pair{false, std::size_t{1}}}) {
      Write(bytes);
      const auto bmp = picture::StreamedBmp::Open(file);
      ASSERT_TRUE(bmp);
      c.change(file, bytes);
      try {
        bmp->CutIntoStrips(clear ? bmp->KeptBounds("0") : picture::Bounds{0, 0, 200, 30}, file, NoWarning, bandBytes);
        ADD_FAILURE() << "no error";
      } catch (const EFOpenError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("\"" + file + "\": " + c.reason), std::string::npos) << message;
      }
      EXPECT_FALSE(fs::exists(picture::StripFileName(file, 1)));
    }
  }
}

// Bands of a large picture are mapped rather than read: a file shortened
// under them reads as zeros there, which the cut reports instead of ending
// the program with SIGBUS, and names no strip.
TEST_F(StreamCutFile, ALargePictureShortenedUnderItsMappedBandsIsAnErrorNamingIt) {
  Write(MakeFramedBmp(kLayouts[14], 3000, 1200, 3));  // 10.8 MB of rows: mapped bands of 16 MiB
  // One band, and two, the first of 9 MiB, mapped, the second read.
  for (const std::size_t bandBytes : {picture::StreamedBmp::kBandBytes, std::size_t{18} << 20}) {
    const auto bmp = picture::StreamedBmp::Open(file);
    ASSERT_TRUE(bmp);
    fs::resize_file(file, 5'000'000);
    picture::CutSettings settings;
    settings.budget.threads = 4;
    try {
      bmp->CutIntoStrips(picture::Bounds{0, 0, 3000, 1200}, file, NoWarning, bandBytes, settings);
      ADD_FAILURE() << "no error";
    } catch (const EFOpenError& error) {
      EXPECT_NE(std::string(error.what()).find("\"" + file + "\": the file became shorter while it was read"),
                std::string::npos)
          << error.what();
    }
    EXPECT_FALSE(fs::exists(picture::StripFileName(file, 1)));
    Write(MakeFramedBmp(kLayouts[14], 3000, 1200, 3));
  }
}

TEST_F(StreamCutFile, OnlyUncompressedFilesAreReadByRows) {
  // RLE8, and a PNG inside a BMP: loaded whole.
  for (const std::uint32_t compression : {1u, 5u}) {
    std::vector<std::uint8_t> other = bytes;
    other[30] = static_cast<std::uint8_t>(compression);
    other[28] = compression == 1 ? 8 : 24;
    Write(other);
    EXPECT_EQ(picture::StreamedBmp::Open(file), nullptr) << compression;
  }
  Write({});
  EXPECT_EQ(picture::StreamedBmp::Open(file), nullptr);
}

TEST_F(StreamCutFile, PicturesTooLargeToHoldAreReadByRows) {
  // 16385 x 16385 at one bit a pixel: over 1 GiB of pixels, 33 MB of rows.
  const FixedMemoryLimit limit(std::int64_t{1} << 30);
  const Layout oneBit{"1 bit", 40, 1, {}};
  std::vector<std::uint8_t> head = MakeFramedBmp(oneBit, 9, 4, 1);
  head.resize(14 + 40 + 8);
  const std::uint32_t side = 16385;
  std::memcpy(&head[18], &side, 4);
  std::memcpy(&head[22], &side, 4);
  Write(head);
  fs::resize_file(file, head.size() + std::size_t{2052} * side);  // sparse: rows of palette colour 0

  TPicture whole;
  try {
    whole.LoadFromFile(file);
    ADD_FAILURE() << "loaded whole";
  } catch (const EOutOfResources& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot open \"" + file + "\": A bitmap of 16385 x 16385 pixels is larger than "
              "Velmora can hold: its pixels take 1030 MiB of memory, and 1024 MiB is free for them");
  }
  const auto bmp = picture::StreamedBmp::Open(file);
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->Width(), 16385);
  EXPECT_EQ(bmp->Height(), 16385);
  const TColor colour0 = static_cast<TColor>(head[54] << 16 | head[55] << 8 | head[56]);
  EXPECT_EQ(bmp->PixelAt(16384, 0), colour0);
  EXPECT_EQ(bmp->PixelAt(16385, 0), -1);
  // Beyond a side's limit it is refused as the window refuses it.
  const std::uint32_t tooWide = 65537;
  std::memcpy(&head[18], &tooWide, 4);
  Write(head);
  EXPECT_THROW(picture::StreamedBmp::Open(file), EInvalidGraphic);
}

}  // namespace

namespace {

TEST_F(StreamCutFile, AStripThatCannotBeWrittenStopsTheCutThereAndLeavesNoOtherFile) {
  // 200 x 30: 5 strips of 4,014 bytes; groups of two on two threads.
  fs::create_directory(picture::StripFileName(file, 4));
  const auto bmp = picture::StreamedBmp::Open(file);
  ASSERT_TRUE(bmp);
  try {
    bmp->CutIntoStrips(picture::Bounds{0, 0, 200, 30}, file, NoWarning, 16100);
    ADD_FAILURE() << "no error";
  } catch (const EFCreateError& error) {
    EXPECT_NE(std::string(error.what()).find(picture::StripFileName(file, 4)), std::string::npos) << error.what();
  }
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"picture.bmp", "picture.bmp.part1.bmp", "picture.bmp.part2.bmp",
                                            "picture.bmp.part3.bmp", "picture.bmp.part4.bmp"}));
}

}  // namespace
