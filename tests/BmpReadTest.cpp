// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// BMP reading: the BMP Suite's good, questionable and bad files against the
// suite's reference pictures, files built here for single rules, our folder of
// damaged files, and loading through TPicture.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/FileContents.h"
#include "platform/image/BmpFormat.h"
#include "platform/image/FormatError.h"
#include "platform/graphics/Graphics.h"
#include "platform/system/SysUtils.h"
#include "tests/TempDir.h"

namespace {

namespace fs = std::filesystem;

const std::string kSuite = std::string(VELMORA_TESTDATA) + "/bmp/";

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

PixelBuffer Decode(const std::vector<std::uint8_t>& bytes) { return DecodeBmp(bytes.data(), bytes.size()); }

// The reason a decoder gives for refusing the bytes, or "" when it accepts them.
std::string RefusalOf(const std::vector<std::uint8_t>& bytes) {
  try {
    Decode(bytes);
    return "";
  } catch (const FormatError& error) {
    return error.what();
  }
}

// ---- the BMP Suite ----

struct SuiteFile {
  std::string file;  // "g/pal8.bmp"; empty when the suite is absent
  std::vector<std::string> references;
};

std::ostream& operator<<(std::ostream& out, const SuiteFile& f) { return out << f.file; }

// The files of one folder of the suite with their acceptable reference
// pictures; one empty entry when the suite is not there, which then skips.
std::vector<SuiteFile> SuiteFiles(const std::string& folder) {
  std::vector<SuiteFile> files;
  std::ifstream map(kSuite + "reference_map.tsv");
  std::string line;
  while (std::getline(map, line)) {
    if (line.empty() || line[0] == '#' || line.rfind(folder + "/", 0) != 0) continue;
    const auto tab = line.find('\t');
    SuiteFile file{line.substr(0, tab), {}};
    std::stringstream references(tab == std::string::npos ? "" : line.substr(tab + 1));
    for (std::string name; std::getline(references, name, ',');) {
      if (!name.empty()) file.references.push_back(name);
    }
    files.push_back(file);
  }
  if (files.empty()) files.push_back({});
  return files;
}

std::string TestName(const testing::TestParamInfo<SuiteFile>& info) {
  std::string name = info.param.file.empty() ? "suite_absent" : info.param.file;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Pixels whose red, green or blue differ from the reference's by more than
// the tolerance; -1 when the sizes differ. A reference pixel of alpha 0 shows
// no colour, so it is not compared.
int DifferingPixels(const PixelBuffer& pixels, const QImage& reference, int tolerance) {
  if (pixels.Width() != reference.width() || pixels.Height() != reference.height()) return -1;
  const QImage argb = reference.convertToFormat(QImage::Format_ARGB32);
  int differing = 0;
  for (int y = 0; y < argb.height(); ++y) {
    const auto* want = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    const Pixel* got = pixels.Row(y);
    for (int x = 0; x < argb.width(); ++x) {
      if (qAlpha(want[x]) == 0) continue;
      const int dr = std::abs(qRed(want[x]) - static_cast<int>(got[x] & 0xFF));
      const int dg = std::abs(qGreen(want[x]) - static_cast<int>(got[x] >> 8 & 0xFF));
      const int db = std::abs(qBlue(want[x]) - static_cast<int>(got[x] >> 16 & 0xFF));
      if (std::max({dr, dg, db}) > tolerance) ++differing;
    }
  }
  return differing;
}

// The reference picture; with redGreenSwapped, as a file whose colour profile
// exchanges red and green holds it.
QImage LoadReference(const std::string& name, bool redGreenSwapped) {
  QImage image = QImage(QString::fromStdString(kSuite + "reference/" + name)).convertToFormat(QImage::Format_ARGB32);
  if (!redGreenSwapped) return image;
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) row[x] = qRgba(qGreen(row[x]), qRed(row[x]), qBlue(row[x]), qAlpha(row[x]));
  }
  return image;
}

// Describes how the pixels compare with each reference; empty when one matches.
std::string MismatchReport(const PixelBuffer& pixels, const std::vector<std::string>& references, int tolerance,
                           bool redGreenSwapped = false) {
  std::string report;
  for (const std::string& name : references) {
    const QImage reference = LoadReference(name, redGreenSwapped);
    if (reference.isNull()) return "cannot read reference " + name;
    const int differing = DifferingPixels(pixels, reference, tolerance);
    if (differing == 0) return "";
    report += name + (differing < 0 ? ": other size; " : ": " + std::to_string(differing) + " pixels differ; ");
  }
  return report;
}

class GoodSuiteFile : public testing::TestWithParam<SuiteFile> {};

TEST_P(GoodSuiteFile, DecodesToItsReferenceExactly) {
  const SuiteFile& f = GetParam();
  if (f.file.empty()) GTEST_SKIP() << "BMP Suite not found at " << kSuite;
  const PixelBuffer pixels = Decode(FileContentBytes(kSuite + f.file));
  EXPECT_EQ(MismatchReport(pixels, f.references, 0), "");
}

INSTANTIATE_TEST_SUITE_P(Suite, GoodSuiteFile, testing::ValuesIn(SuiteFiles("g")), TestName);

// The questionable files we refuse, with the reason, and those whose decode
// is held to one reference or to a tolerance. Every other one must decode to
// one of its references exactly.
struct QuestionableRule {
  std::string refusal;
  std::vector<std::string> references;  // empty: the suite's list
  int tolerance = 0;
  bool profileIgnored = false;  // the reference shows the colours through a profile that exchanges red and green
};
const std::map<std::string, QuestionableRule> kQuestionableRules = {
    {"q/pal8oversizepal.bmp", {"a palette of 300 colours is more than 256", {}, 0}},
    {"q/pal1huffmsb.bmp", {"Huffman-compressed OS/2 bitmaps are not supported", {}, 0}},
    {"q/rgba64.bmp", {"64-bit BMP files are not supported", {}, 0}},
    // Pixels that RLE skips take palette colour 0.
    {"q/pal4rletrns.bmp", {"", {"pal4rletrns-0.png"}, 0}},
    {"q/pal8rletrns.bmp", {"", {"pal8rletrns-0.png"}, 0}},
    {"q/pal4rlecut.bmp", {"", {"pal4rlecut-0.png"}, 0}},
    {"q/pal8rlecut.bmp", {"", {"pal8rlecut-0.png"}, 0}},
    // Channels of 10 and 11 bits and the reference's 8 are two roundings of
    // the same colour, which may differ by one.
    {"q/rgb32-111110.bmp", {"", {}, 1}},
    // Like a Windows bitmap load, we show the file's own colours and apply no
    // colour profile.
    {"q/rgb24prof2.bmp", {"", {}, 0, true}},
};

class QuestionableSuiteFile : public testing::TestWithParam<SuiteFile> {};

TEST_P(QuestionableSuiteFile, DecodesToAReferenceOrIsRefused) {
  const SuiteFile& f = GetParam();
  if (f.file.empty()) GTEST_SKIP() << "BMP Suite not found at " << kSuite;
  const auto rule = kQuestionableRules.find(f.file);
  const std::vector<std::uint8_t> bytes = FileContentBytes(kSuite + f.file);
  if (rule != kQuestionableRules.end() && !rule->second.refusal.empty()) {
    EXPECT_EQ(RefusalOf(bytes), rule->second.refusal);
    return;
  }
  const PixelBuffer pixels = Decode(bytes);
  const bool pinned = rule != kQuestionableRules.end() && !rule->second.references.empty();
  const int tolerance = rule != kQuestionableRules.end() ? rule->second.tolerance : 0;
  const bool profileIgnored = rule != kQuestionableRules.end() && rule->second.profileIgnored;
  EXPECT_EQ(MismatchReport(pixels, pinned ? rule->second.references : f.references, tolerance, profileIgnored), "");
}

INSTANTIATE_TEST_SUITE_P(Suite, QuestionableSuiteFile, testing::ValuesIn(SuiteFiles("q")), TestName);

// Each bad file: the reason it is refused with, or "" for those we read.
const std::map<std::string, std::string> kBadOutcome = {
    {"b/badbitcount.bmp", "bit count 30000 is not a BMP bit depth"},
    {"b/badbitssize.bmp", ""},  // the image size field is not needed for uncompressed rows
    {"b/baddens1.bmp", ""},     // the resolution does not matter
    {"b/baddens2.bmp", ""},
    {"b/badfilesize.bmp", ""},  // nor does the file size field
    {"b/badheadersize.bmp", "header size 66 is not a BMP header size"},
    {"b/badpalettesize.bmp", "a palette of 305402420 colours is more than 256"},
    {"b/badplanes.bmp", "the number of planes is 30000, not 1"},
    {"b/badrle.bmp", "an RLE run goes past the end of a row"},
    {"b/badrlebis.bmp", "an RLE move goes past the edge of the picture"},
    {"b/badrleter.bmp", "an RLE move goes past the edge of the picture"},
    {"b/badrle4.bmp", "an RLE run goes past the end of a row"},
    {"b/badrle4bis.bmp", "an RLE move goes past the edge of the picture"},
    {"b/badrle4ter.bmp", "an RLE move goes past the edge of the picture"},
    {"b/badwidth.bmp", "width -127 is not a valid size"},
    {"b/pal8badindex.bmp", ""},  // indices past the palette show black
    {"b/reallybig.bmp", "3000000 x 2000000 pixels is larger than Velmora can hold: a side may have at most 65536 pixels"},
    {"b/rgb16-880.bmp", ""},
    {"b/rletopdown.bmp", "RLE-compressed bitmaps cannot run top-down"},
    {"b/shortfile.bmp", "the file ends inside the pixel data"},
};

class BadSuiteFile : public testing::TestWithParam<SuiteFile> {};

TEST_P(BadSuiteFile, IsRefusedWithItsReasonOrRead) {
  const SuiteFile& f = GetParam();
  if (f.file.empty()) GTEST_SKIP() << "BMP Suite not found at " << kSuite;
  const auto outcome = kBadOutcome.find(f.file);
  ASSERT_NE(outcome, kBadOutcome.end()) << "no expected outcome for " << f.file;
  const std::vector<std::uint8_t> bytes = FileContentBytes(kSuite + f.file);
  EXPECT_EQ(RefusalOf(bytes), outcome->second);
  if (outcome->second.empty() && !f.references.empty()) {
    EXPECT_EQ(MismatchReport(Decode(bytes), f.references, 0), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Suite, BadSuiteFile, testing::ValuesIn(SuiteFiles("b")), TestName);

// ---- files built for one rule each ----

void Put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 16; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A BMP with a 40-byte header, then the masks, the palette (0x00RRGGBB) and
// the pixel bytes as given.
std::vector<std::uint8_t> MakeBmp(std::int32_t width, std::int32_t height, std::uint16_t bitCount,
                                  std::uint32_t compression, const std::vector<std::uint32_t>& masks,
                                  const std::vector<std::uint32_t>& palette, const std::vector<std::uint8_t>& pixels) {
  const auto offset = static_cast<std::uint32_t>(14 + 40 + 4 * (masks.size() + palette.size()));
  std::vector<std::uint8_t> out = {'B', 'M'};
  Put32(out, offset + static_cast<std::uint32_t>(pixels.size()));  // file size
  Put32(out, 0);                                                   // reserved
  Put32(out, offset);                                              // pixel data offset
  Put32(out, 40);                                                  // header size
  Put32(out, static_cast<std::uint32_t>(width));
  Put32(out, static_cast<std::uint32_t>(height));
  Put16(out, 1);  // planes
  Put16(out, bitCount);
  Put32(out, compression);
  Put32(out, static_cast<std::uint32_t>(pixels.size()));
  Put32(out, 0);  // resolution
  Put32(out, 0);
  Put32(out, static_cast<std::uint32_t>(palette.size()));  // colours used
  Put32(out, 0);                                           // important colours
  for (std::uint32_t mask : masks) Put32(out, mask);
  for (std::uint32_t colour : palette) Put32(out, colour);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// Our own 24-bit files, read back: the four-byte loads of the 24-bit rows must
// neither drop nor invent a pixel at any width, bottom-up or top-down.
TEST(BmpRead, TwentyFourBitRowsReadBackExactlyAtEveryWidth) {
  std::mt19937 random(7);
  for (int width : {1, 2, 3, 4, 5, 127}) {
    SCOPED_TRACE("width " + std::to_string(width));
    PixelBuffer written(width, 3);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < width; ++x) written.Row(y)[x] = kOpaque | (random() & 0xFFFFFF);
    }
    std::vector<std::uint8_t> file = EncodeBmp24(written);
    PixelBuffer read = Decode(file);
    ASSERT_EQ(read.Width(), width);
    ASSERT_EQ(read.Height(), 3);
    for (int y = 0; y < 3; ++y) {
      EXPECT_EQ(std::memcmp(read.Row(y), written.Row(y), width * sizeof(Pixel)), 0) << "row " << y;
    }
    // The same rows marked top-down come out in the other order.
    const std::int32_t topDown = -3;
    std::memcpy(file.data() + 22, &topDown, 4);
    read = Decode(file);
    for (int y = 0; y < 3; ++y) {
      EXPECT_EQ(std::memcmp(read.Row(y), written.Row(2 - y), width * sizeof(Pixel)), 0) << "top-down row " << y;
    }
  }
}

// A one-pixel 32-bit file per row: the mask widths and places a writer may
// choose, and what the pixel value must give.
struct MaskCase {
  const char* what;
  std::uint32_t compression;
  std::vector<std::uint32_t> masks;
  std::uint32_t value;
  Pixel expected;
};

TEST(BmpRead, ThirtyTwoBitChannelsWidenSoTheirLargestValueIsWhite) {
  const MaskCase cases[] = {
      {"no masks: alpha byte ignored", 0, {}, 0x7F102030, PixelFromRgb(0x10, 0x20, 0x30)},
      {"standard masks", 3, {0xFF0000, 0xFF00, 0xFF}, 0xAB123456, PixelFromRgb(0x12, 0x34, 0x56)},
      {"channels in the high bytes", 3, {0xFF000000, 0xFF0000, 0xFF00}, 0x123456FF, PixelFromRgb(0x12, 0x34, 0x56)},
      {"1-bit channels", 3, {0x4, 0x2, 0x1}, 0x5, PixelFromRgb(255, 0, 255)},
      {"3-bit value 3 rounds to 109", 3, {0x1C0, 0x38, 0x7}, 0x3 << 6 | 0x7 << 3, PixelFromRgb(109, 255, 0)},
      {"10-bit channels", 3, {0x3FF00000, 0xFFC00, 0x3FF}, 0x3FF00000 | 0x200 << 10 | 1, PixelFromRgb(255, 128, 0)},
      {"a 32-bit channel", 3, {0xFFFFFFFF, 0, 0}, 0x80000000, PixelFromRgb(128, 0, 0)},
      {"an empty mask reads 0", 3, {0, 0xFF00, 0xFF}, 0xFFFFFF, PixelFromRgb(0, 255, 255)},
      {"alpha masks are ignored", 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0x00102030, PixelFromRgb(0x10, 0x20, 0x30)},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> pixel;
    Put32(pixel, c.value);
    const PixelBuffer read = Decode(MakeBmp(1, 1, 32, c.compression, c.masks, {}, pixel));
    EXPECT_EQ(read.Row(0)[0], c.expected);
  }
}

TEST(BmpRead, SixteenBitsWithoutMasksAreFiveFiveFive) {
  std::vector<std::uint8_t> pixels;
  Put16(pixels, 0x7FFF);  // white
  Put16(pixels, 0x8000 | 0x1F << 10);  // red; the top bit is unused
  const PixelBuffer read = Decode(MakeBmp(2, 1, 16, 0, {}, {}, pixels));
  EXPECT_EQ(read.Row(0)[0], kWhitePixel);
  EXPECT_EQ(read.Row(0)[1], PixelFromRgb(255, 0, 0));
}

TEST(BmpRead, IndicesPastThePaletteShowBlack) {
  // 4 bits a pixel, 2 colours: indices 0, 1, 2 and 15.
  const PixelBuffer read = Decode(MakeBmp(4, 1, 4, 0, {}, {0x102030, 0xFFFFFF}, {0x01, 0x2F, 0, 0}));
  EXPECT_EQ(read.Row(0)[0], PixelFromRgb(0x10, 0x20, 0x30));
  EXPECT_EQ(read.Row(0)[1], kWhitePixel);
  EXPECT_EQ(read.Row(0)[2], PixelFromRgb(0, 0, 0));
  EXPECT_EQ(read.Row(0)[3], PixelFromRgb(0, 0, 0));
}

// Writers that leave colours out of an 8-bit palette say so only by where the
// pixel data starts.
TEST(BmpRead, PaletteEndsWhereThePixelDataStarts) {
  std::vector<std::uint8_t> file = MakeBmp(2, 1, 8, 0, {}, {0x102030, 0x405060}, {1, 0, 0, 0});
  const std::uint32_t noCount = 0;  // "all 256 colours"
  std::memcpy(file.data() + 46, &noCount, 4);
  const PixelBuffer read = Decode(file);
  EXPECT_EQ(read.Row(0)[0], PixelFromRgb(0x40, 0x50, 0x60));
  EXPECT_EQ(read.Row(0)[1], PixelFromRgb(0x10, 0x20, 0x30));
}

TEST(BmpRead, RleSkippedPixelsTakePaletteColourZero) {
  // RLE8, 4 x 2: a run of two index-1 pixels, a move to x 3 one row up, a
  // run of one index-1 pixel, then the end of the picture.
  const std::vector<std::uint8_t> stream = {2, 1, 0, 2, 1, 1, 1, 1, 0, 1};
  const PixelBuffer read = Decode(MakeBmp(4, 2, 8, 1, {}, {0x00FF00, 0x0000FF}, stream));
  const Pixel zero = PixelFromRgb(0, 255, 0);
  const Pixel one = PixelFromRgb(0, 0, 255);
  // The bottom row: the run, then skipped pixels.
  EXPECT_EQ(read.Row(1)[0], one);
  EXPECT_EQ(read.Row(1)[1], one);
  EXPECT_EQ(read.Row(1)[2], zero);
  EXPECT_EQ(read.Row(1)[3], zero);
  // The top row: skipped up to x 3, where the move led.
  EXPECT_EQ(read.Row(0)[0], zero);
  EXPECT_EQ(read.Row(0)[2], zero);
  EXPECT_EQ(read.Row(0)[3], one);
}

TEST(BmpRead, LastRowMayLackItsPadding) {
  // A 1 x 1 24-bit picture needs 3 bytes of its 4-byte row.
  EXPECT_EQ(Decode(MakeBmp(1, 1, 24, 0, {}, {}, {1, 2, 3})).Row(0)[0], PixelFromRgb(3, 2, 1));
  EXPECT_EQ(RefusalOf(MakeBmp(1, 1, 24, 0, {}, {}, {1, 2})), "the file ends inside the pixel data");
}

// ---- large files, read in bands of rows ----

struct LargeFile {
  const char* what;
  std::int32_t width;
  std::int32_t height;  // negative for top-down
  std::uint16_t bitCount;
  std::vector<std::uint32_t> masks;
  std::size_t gap = 0;   // bytes between the palette and the pixel data
  std::size_t trim = 0;  // bytes cut from the end of the file
  bool refused = false;
  bool rle = false;  // 8 bits as RLE8: one run a row
};

std::ostream& operator<<(std::ostream& out, const LargeFile& f) { return out << f.what; }

// Random bytes after the headers, so that no two rows are alike and a row
// dropped or read twice shows.
std::vector<std::uint8_t> MakeLargeBmp(const LargeFile& f) {
  std::mt19937 random(11);
  const std::size_t rowBytes = (static_cast<std::size_t>(f.width) * f.bitCount + 31) / 32 * 4;
  std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(std::abs(f.height)));
  for (std::uint8_t& byte : pixels) byte = static_cast<std::uint8_t>(random());
  if (f.rle) {
    pixels.clear();
    for (std::int32_t y = 0; y < f.height; ++y) {
      const std::vector<std::uint8_t> row = {static_cast<std::uint8_t>(f.width), static_cast<std::uint8_t>(random()), 0, 0};
      pixels.insert(pixels.end(), row.begin(), row.end());
    }
    pixels.insert(pixels.end(), {0, 1});
  }
  std::vector<std::uint32_t> palette;
  if (f.bitCount <= 8) {
    for (std::uint32_t i = 0; i < (1u << f.bitCount); ++i) palette.push_back(random() & 0xFFFFFF);
  }
  std::vector<std::uint8_t> file =
      MakeBmp(f.width, f.height, f.bitCount, f.rle ? 1 : f.masks.empty() ? 0 : 3, f.masks, palette, {});
  file.resize(file.size() + f.gap);
  const auto offset = static_cast<std::uint32_t>(file.size());
  std::memcpy(file.data() + 10, &offset, 4);
  file.insert(file.end(), pixels.begin(), pixels.end());
  file.resize(file.size() - f.trim);
  return file;
}

class LargeBmpFile : public testing::TestWithParam<LargeFile> {};

// Loading through the picture reads large files in chunks, split in bands
// between threads; the whole-file decoder of the same bytes is the reference.
TEST_P(LargeBmpFile, LoadsAsTheWholeFileDecodes) {
  const LargeFile& f = GetParam();
  const std::vector<std::uint8_t> bytes = MakeLargeBmp(f);
  TempDir dir;
  const std::string path = dir / "large.bmp";
  WriteBytes(path, bytes);
  TPicture picture;
  if (f.refused) {
    try {
      picture.LoadFromFile(path);
      FAIL() << "the file loaded";
    } catch (const EInvalidGraphic& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find("the file ends inside the pixel data"), std::string::npos) << message;
    }
    EXPECT_EQ(picture.Graphic(), nullptr);
    return;
  }
  picture.LoadFromFile(path);
  const auto* bitmap = dynamic_cast<const TBitmap*>(picture.Graphic());
  ASSERT_NE(bitmap, nullptr);
  const PixelBuffer expected = Decode(bytes);
  const PixelBuffer& read = bitmap->Pixels();
  ASSERT_EQ(read.Width(), expected.Width());
  ASSERT_EQ(read.Height(), expected.Height());
  for (int y = 0; y < read.Height(); ++y) {
    ASSERT_EQ(std::memcmp(read.Row(y), expected.Row(y), read.Width() * sizeof(Pixel)), 0) << "row " << y;
  }
}

// Each pixel of a preview of the picture whole must be its pixel nearest to it,
// at any of the preview sizes the table tries.
void ExpectPreviewsOf(const PixelBuffer& whole, const std::function<BmpPreview(int, int)>& read) {
  for (const auto& [maxWidth, maxHeight] : {std::pair{160, 160}, {7, 300}, {100000, 100000}}) {
    SCOPED_TRACE(std::to_string(maxWidth) + " x " + std::to_string(maxHeight));
    const BmpPreview preview = read(maxWidth, maxHeight);
    EXPECT_EQ(preview.width, whole.Width());
    EXPECT_EQ(preview.height, whole.Height());
    const PixelBuffer& shown = preview.pixels;
    ASSERT_LE(shown.Width(), std::min(maxWidth, whole.Width()));
    ASSERT_LE(shown.Height(), std::min(maxHeight, whole.Height()));
    // Proportions kept: the limiting side is filled, the other scaled alike.
    const double scale = std::min({1.0, double(maxWidth) / whole.Width(), double(maxHeight) / whole.Height()});
    EXPECT_EQ(shown.Width(), std::max(1, int(whole.Width() * scale)));
    EXPECT_EQ(shown.Height(), std::max(1, int(whole.Height() * scale)));
    for (int y = 0; y < shown.Height(); ++y) {
      const int wholeY = static_cast<int>((y + 0.5) * whole.Height() / shown.Height());
      for (int x = 0; x < shown.Width(); ++x) {
        const int wholeX = static_cast<int>((x + 0.5) * whole.Width() / shown.Width());
        ASSERT_EQ(shown.Row(y)[x], whole.Row(wholeY)[wholeX]) << x << "," << y << " from " << wholeX << "," << wholeY;
      }
    }
  }
}

ReadAtFunction ReadingFrom(const std::vector<std::uint8_t>& bytes) {
  return [&bytes](std::size_t offset, std::uint8_t* buffer, std::size_t size) {
    const std::size_t n = offset >= bytes.size() ? 0 : std::min(size, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, n);
    return n;
  };
}

// The open dialog's preview reads only the rows it shows.
TEST_P(LargeBmpFile, PreviewShowsTheNearestPixelsOfTheWholePicture) {
  const LargeFile& f = GetParam();
  const std::vector<std::uint8_t> bytes = MakeLargeBmp(f);
  const ReadAtFunction readAt = ReadingFrom(bytes);
  if (f.refused) {
    // The cut row stops the preview only if the preview reads it.
    try {
      EXPECT_EQ(ReadBmpPreview(bytes.size(), readAt, 160, 160).width, f.width);
    } catch (const FormatError& error) {
      EXPECT_NE(std::string(error.what()).find("the file ends inside the pixel data"), std::string::npos);
    }
    return;
  }
  ExpectPreviewsOf(Decode(bytes), [&](int maxWidth, int maxHeight) {
    return ReadBmpPreview(bytes.size(), readAt, maxWidth, maxHeight);
  });
}

// Compressed files too: RLE pictures with runs, literals, moves and an early
// end, and embedded ones.
TEST(BmpPreview, EverySuiteFileShowsTheNearestPixelsOfItsWholeDecode) {
  if (!std::filesystem::exists(kSuite)) GTEST_SKIP() << "BMP Suite not found at " << kSuite;
  int previewed = 0;
  for (const std::string folder : {"g", "q"}) {
    for (const auto& entry : std::filesystem::directory_iterator(kSuite + folder)) {
      if (entry.path().extension() != ".bmp") continue;
      SCOPED_TRACE(entry.path().string());
      const std::vector<std::uint8_t> bytes = FileContentBytes(entry.path().string());
      if (!RefusalOf(bytes).empty()) continue;
      ExpectPreviewsOf(Decode(bytes), [&](int maxWidth, int maxHeight) {
        return ReadBmpPreview(bytes.size(), ReadingFrom(bytes), maxWidth, maxHeight);
      });
      ++previewed;
    }
  }
  EXPECT_GT(previewed, 50);
}

// A small RLE file may describe a picture far larger than memory holds: the
// preview keeps the rows it shows and nothing more.
TEST(BmpPreview, RlePictureLargerThanMemoryHoldsIsPreviewedRowByRow) {
  constexpr int kWidth = 65535;
  constexpr int kHeight = 8192;  // 2^29 pixels
  // The bottom 40 rows in whole runs of colours 1 to 4, a move 4000 rows up,
  // a run of colour 5 there, then the end of the picture; the rest is skipped.
  std::vector<std::uint8_t> stream;
  for (int row = 0; row < 40; ++row) {
    for (int x = 0; x < kWidth; x += 255) {
      stream.insert(stream.end(), {static_cast<std::uint8_t>(std::min(255, kWidth - x)), static_cast<std::uint8_t>(1 + row % 4)});
    }
    stream.insert(stream.end(), {0, 0});
  }
  for (int i = 0; i < 16; ++i) stream.insert(stream.end(), {0, 2, 0, 250});  // 4000 rows up in all
  stream.insert(stream.end(), {255, 5, 0, 1});
  const std::vector<std::uint32_t> palette = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0x808080};
  const std::vector<std::uint8_t> bytes = MakeBmp(kWidth, kHeight, 8, 1, {}, palette, stream);
  // Colour of picture pixel (x, y), y counted from the top.
  const auto expected = [&](int x, int y) {
    const int fileRow = kHeight - 1 - y;
    const std::uint32_t index = fileRow < 40 ? 1 + fileRow % 4 : fileRow == 4040 && x < 255 ? 5 : 0;
    const std::uint32_t rgb = palette[index];
    return PixelFromRgb(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb));
  };
  for (const auto& [maxWidth, maxHeight] : {std::pair{160, 160}, {1000, 8192}}) {
    const BmpPreview preview = ReadBmpPreview(bytes.size(), ReadingFrom(bytes), maxWidth, maxHeight);
    EXPECT_EQ(preview.width, kWidth);
    EXPECT_EQ(preview.height, kHeight);
    const PixelBuffer& shown = preview.pixels;
    ASSERT_EQ(shown.Width(), maxWidth == 160 ? 160 : 1000);
    for (int y = 0; y < shown.Height(); ++y) {
      const int wholeY = static_cast<int>((y + 0.5) * kHeight / shown.Height());
      for (int x = 0; x < shown.Width(); ++x) {
        const int wholeX = static_cast<int>((x + 0.5) * kWidth / shown.Width());
        ASSERT_EQ(shown.Row(y)[x], expected(wholeX, wholeY)) << x << "," << y << " from " << wholeX << "," << wholeY;
      }
    }
  }
}

// Sizes over 8 MiB give two bands; odd heights split unevenly.
INSTANTIATE_TEST_SUITE_P(
    Bands, LargeBmpFile,
    testing::Values(LargeFile{"bits24_two_bands_odd_height", 1501, 1999, 24, {}},
                    LargeFile{"bits24_top_down_two_bands", 1501, -2001, 24, {}},
                    LargeFile{"bits24_one_row", 30001, 1, 24, {}},
                    LargeFile{"bits24_one_band", 1001, 1433, 24, {}},
                    LargeFile{"bits8_pixels_after_a_gap", 4099, 2049, 8, {}, 100000},
                    LargeFile{"bits1", 30001, 21, 1, {}},
                    LargeFile{"bits16_565", 3001, 1401, 16, {0xF800, 0x07E0, 0x001F}},
                    LargeFile{"bits32_masked", 2000, 1101, 32, {0xFF000000, 0xFF0000, 0xFF00}},
                    LargeFile{"last_row_without_padding", 1501, 1999, 24, {}, 0, 1},
                    LargeFile{"last_row_cut", 1501, 1999, 24, {}, 0, 2, true},
                    LargeFile{"rle8_one_run_a_row", 200, 20001, 8, {}, 0, 0, false, true},
                    LargeFile{"small_bits4_top_down", 37, -23, 4, {}},
                    LargeFile{"small_bits24", 5, 3, 24, {}}),
    [](const testing::TestParamInfo<LargeFile>& param) { return std::string(param.param.what); });

// ---- our damaged files ----

// One row per file in tests/bad/*.bmp: part of the reason it must be refused with.
const std::map<std::string, std::string> kBadBmpFiles = {
    {"bmp_bitcount_33.bmp", "bit count 33 is not a BMP bit depth"},
    {"bmp_bitcount_64.bmp", "64-bit BMP files are not supported"},
    {"bmp_compression_9.bmp", "compression 9 is not a BMP compression"},
    {"bmp_ends_in_header.bmp", "ends inside the header"},
    {"bmp_header_size_20.bmp", "header size 20 is not a BMP header size"},
    {"bmp_height_zero.bmp", "height 0 is not a valid size"},
    {"bmp_jpeg_damaged.bmp", "the embedded JPEG picture cannot be read"},
    {"bmp_mask_beyond_16_bits.bmp", "red mask 0x001F0000 has bits beyond a 16-bit pixel"},
    {"bmp_mask_with_gap.bmp", "red mask 0x00F0F000 is not one run of bits"},
    {"bmp_masks_cut.bmp", "ends inside the colour masks"},
    {"bmp_masks_with_24_bits.bmp", "colour masks need 16 or 32 bits per pixel, not 24"},
    {"bmp_not_bm.bmp", "does not start with \"BM\""},
    {"bmp_offset_in_header.bmp", "pixel data offset 20 points inside the header"},
    {"bmp_offset_past_end.bmp", "pixel data offset 4000 is past the end of the file"},
    {"bmp_os2_huffman.bmp", "Huffman-compressed OS/2 bitmaps are not supported"},
    {"bmp_os2_rle24_with_8_bits.bmp", "RLE24 compression needs 24 bits per pixel, not 8"},
    {"bmp_palette_300.bmp", "a palette of 300 colours is more than 256"},
    {"bmp_palette_cut.bmp", "ends inside the palette"},
    {"bmp_pixels_cut.bmp", "ends inside the pixel data"},
    {"bmp_planes_2.bmp", "the number of planes is 2, not 1"},
    {"bmp_png_past_end.bmp", "the embedded picture starts past the end of the file"},
    {"bmp_rle4_with_8_bits.bmp", "RLE4 compression needs 4 bits per pixel, not 8"},
    {"bmp_rle8_with_4_bits.bmp", "RLE8 compression needs 8 bits per pixel, not 4"},
    {"bmp_rle_cut.bmp", "ends inside the RLE pixel data"},
    {"bmp_rle_move_past_edge.bmp", "an RLE move goes past the edge of the picture"},
    {"bmp_rle_no_end.bmp", "ends inside the RLE pixel data"},
    {"bmp_rle_run_past_row.bmp", "an RLE run goes past the end of a row"},
    {"bmp_rle_top_down.bmp", "RLE-compressed bitmaps cannot run top-down"},
    {"bmp_too_large.bmp", "70000 x 1 pixels is larger than Velmora can hold"},
    {"bmp_too_short.bmp", "too short to be a BMP file"},
    {"bmp_width_negative.bmp", "width -3 is not a valid size"},
    {"bmp_width_zero.bmp", "width 0 is not a valid size"},
};

TEST(BmpRead, DamagedFilesAreRefusedWithTheirReason) {
  const fs::path folder = fs::path(VELMORA_TESTS_DIR) / "bad";
  std::size_t seen = 0;
  for (const auto& file : fs::directory_iterator(folder)) {
    if (file.path().extension() != ".bmp") continue;
    const std::string name = file.path().filename().string();
    SCOPED_TRACE(name);
    ++seen;
    const auto row = kBadBmpFiles.find(name);
    ASSERT_NE(row, kBadBmpFiles.end()) << "no expected reason";
    EXPECT_NE(RefusalOf(FileContentBytes(file.path().string())).find(row->second), std::string::npos)
        << "got \"" << RefusalOf(FileContentBytes(file.path().string())) << "\"";
  }
  EXPECT_EQ(seen, kBadBmpFiles.size()) << "a file of the table is missing from " << folder;
}

// ---- through the picture ----

TEST(BmpRead, FailedLoadNamesTheFileAndKeepsThePicture) {
  TempDir dir;
  const std::string good = dir / "good.bmp";
  const std::string bad = dir / "Bad Name.BMP";
  WriteBytes(good, MakeBmp(2, 1, 24, 0, {}, {}, {0, 0, 255, 255, 0, 0, 0, 0}));
  WriteBytes(bad, MakeBmp(2, 1, 33, 0, {}, {}, {0, 0, 0, 0, 0, 0, 0, 0}));

  TPicture picture;
  picture.LoadFromFile(good);
  ASSERT_EQ(picture.Width(), 2);
  try {
    picture.LoadFromFile(bad);
    FAIL() << "the bad file loaded";
  } catch (const EInvalidGraphic& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(bad), std::string::npos) << message;
    EXPECT_NE(message.find("bit count 33 is not a BMP bit depth"), std::string::npos) << message;
  }
  EXPECT_EQ(picture.Width(), 2);
  EXPECT_EQ(picture.Height(), 1);
  EXPECT_EQ(picture.Canvas().Pixel(0, 0), 255);        // red
  EXPECT_EQ(picture.Canvas().Pixel(1, 0), 16711680);   // blue
}

}  // namespace
