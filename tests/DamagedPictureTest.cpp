// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Damaged pictures that libvips and libjpeg decode for velmora-cut: a file
// cut short anywhere in its last fifth, or whose end is overwritten with
// zeros, is refused on every run, whatever the number of threads the decoder
// may use, and leaves no strip; a flaw that loses no pixel is cut all the
// same, with a warning.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FileContents.h"
#include "TempDir.h"
#include "VelmoraCutRun.h"
#include "decoding/DecodedPicture.h"
#include "decoding/Formats.h"
#include "platform/system/SysUtils.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 300;
constexpr int kHeight = 200;

// Detail everywhere, so that any bytes lost from the end lose pixels.
int Noise(int x, int y, int band) {
  unsigned v = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
               static_cast<unsigned>(band + 1) * 83492791u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  v ^= v >> 15;
  // Soft shapes under the noise, as in a photo.
  return static_cast<int>((static_cast<unsigned>((x + y * 2) * (band + 1)) + (v & 0x3F)) & 0xFF);
}

struct Whole {
  const char* name;     // the file made, as the cases name it
  const char* format;   // as the refusal names it
  const char* options;  // libvips' saving options; null for a file made otherwise
};

// The pictures cut short, made once for the suite. libvips writes a TIFF's
// directory after its pixels, so that one loses its directory; the other,
// written here, loses its last strips.
const Whole kWholes[] = {
    {"baseline.jpg", "JPEG", "[Q=90]"},
    {"progressive.jpg", "JPEG", "[Q=90,interlace]"},
    {"photo.png", "PNG", ""},
    {"photo.tif", "TIFF", ""},
    {"strips-first.tif", "TIFF", nullptr},
    // Colours converted as they are decoded.
    {"cmyk.jpg", "JPEG", nullptr},
    {"p3.png", "PNG", nullptr},
    {"interlaced.png", "PNG", "[interlace]"},
    {"photo.webp", "WebP", "[Q=90]"},
    {"photo.gif", "GIF", ""},
    // Where this libvips writes them.
    {"photo.avif", "HEIF/AVIF", ""},
    {"photo.jxl", "JPEG XL", ""},
};

// Whether this libvips can write the file's format (HEIF and JPEG XL depend on how it was built).
bool CanSave(const std::string& name) {
  const char* saver = vips_foreign_find_save(name.c_str());
  vips_error_clear();
  return saver != nullptr;
}

// An uncompressed RGB TIFF whose directory comes first, then strips of 10 rows.
std::string StripsFirstTiff(const std::vector<unsigned char>& rgb) {
  const auto le = [](std::uint32_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i) text += static_cast<char>((value >> (8 * i)) & 0xFF);
    return text;
  };
  constexpr std::uint32_t kRows = 10;
  constexpr std::uint32_t kStrips = kHeight / kRows;
  constexpr std::uint32_t kStripBytes = kRows * kWidth * 3;
  constexpr int kEntries = 10;
  constexpr std::uint32_t kDirectory = 8;
  constexpr std::uint32_t kDepths = kDirectory + 2 + 12 * kEntries + 4;
  constexpr std::uint32_t kOffsets = kDepths + 6;
  constexpr std::uint32_t kCounts = kOffsets + 4 * kStrips;
  constexpr std::uint32_t kPixels = kCounts + 4 * kStrips;
  const auto entry = [&](std::uint32_t tag, std::uint32_t type, std::uint32_t count, std::uint32_t value) {
    return le(tag, 2) + le(type, 2) + le(count, 4) + le(value, 4);
  };
  constexpr std::uint32_t kShort = 3;
  constexpr std::uint32_t kLong = 4;
  // header
  std::string tiff = "II" + le(42, 2) + le(kDirectory, 4);
  // directory
  tiff += le(kEntries, 2);
  tiff += entry(256, kLong, 1, kWidth);          // width
  tiff += entry(257, kLong, 1, kHeight);         // height
  tiff += entry(258, kShort, 3, kDepths);        // bits per sample, at kDepths
  tiff += entry(259, kShort, 1, 1);              // no compression
  tiff += entry(262, kShort, 1, 2);              // RGB
  tiff += entry(273, kLong, kStrips, kOffsets);  // strip offsets
  tiff += entry(277, kShort, 1, 3);              // samples per pixel
  tiff += entry(278, kLong, 1, kRows);           // rows per strip
  tiff += entry(279, kLong, kStrips, kCounts);   // strip byte counts
  tiff += entry(284, kShort, 1, 1);              // chunky
  tiff += le(0, 4);                              // no next directory
  tiff += le(8, 2) + le(8, 2) + le(8, 2);
  for (std::uint32_t k = 0; k < kStrips; ++k) tiff += le(kPixels + k * kStripBytes, 4);
  for (std::uint32_t k = 0; k < kStrips; ++k) tiff += le(kStripBytes, 4);
  return tiff + std::string(rgb.begin(), rgb.end());
}

class Pictures {
 public:
  Pictures() {
    decoding::StartLibvips();
    vips_operation_block_set("VipsForeignSave", FALSE);
    std::vector<unsigned char> rgb(std::size_t{3} * kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        for (int b = 0; b < 3; ++b)
          rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3 + b] = static_cast<unsigned char>(Noise(x, y, b));
      }
    }
    VipsImage* image = vips_image_new_from_memory_copy(rgb.data(), rgb.size(), kWidth, kHeight, 3, VIPS_FORMAT_UCHAR);
    image->Type = VIPS_INTERPRETATION_sRGB;
    std::ofstream(dir_ / "strips-first.tif", std::ios::binary) << StripsFirstTiff(rgb);
    for (const Whole& whole : kWholes) {
      if (!whole.options || !CanSave(whole.name)) continue;
      const std::string target = dir_ / (std::string(whole.name) + whole.options);
      if (vips_image_write_to_file(image, target.c_str(), nullptr) != 0) {
        error_ += vips_error_buffer();
        vips_error_clear();
      }
    }
    VipsImage* cmyk = nullptr;
    VipsImage* p3 = nullptr;
    if (vips_colourspace(image, &cmyk, VIPS_INTERPRETATION_CMYK, nullptr) != 0 ||
        vips_image_write_to_file(cmyk, (dir_ / "cmyk.jpg[Q=90]").c_str(), nullptr) != 0 ||
        vips_icc_transform(image, &p3, "p3", "input_profile", "srgb", "intent", VIPS_INTENT_RELATIVE, nullptr) != 0 ||
        vips_image_write_to_file(p3, (dir_ / "p3.png").c_str(), nullptr) != 0) {
      error_ += vips_error_buffer();
      vips_error_clear();
    }
    for (VipsImage* made : {cmyk, p3, image}) {
      if (made) g_object_unref(made);
    }
  }
  std::string Bytes(const std::string& name) const { return FileContent(dir_ / name).value_or(""); }
  const std::string& Error() const { return error_; }

 private:
  TempDir dir_;
  std::string error_;
};

const Pictures& WholePictures() {
  static const Pictures pictures;
  return pictures;
}

// Names in the folder other than the damaged picture itself.
std::vector<std::string> OthersIn(const fs::path& folder, const std::string& picture) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != picture) names.push_back(entry.path().filename().string());
  }
  return names;
}

struct Truncation {
  const Whole* whole;
  int percent;      // of the whole file's bytes that are kept
  int concurrency;  // libvips' worker threads and the cut's; 0 for one a core
  bool zeroed;      // the rest overwritten with zeros, as an interrupted download leaves it, instead of cut off
};

class TruncatedPictureTest : public ::testing::TestWithParam<Truncation> {
 protected:
  void SetUp() override {
    ASSERT_EQ(WholePictures().Error(), "");
    const Truncation& t = GetParam();
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    threads_ = t.concurrency > 0 ? t.concurrency : cores;
    started_ = vips_concurrency_get();
    vips_concurrency_set(threads_);
  }
  // Back to what velmora-cut's start set, for the tests that follow.
  void TearDown() override { vips_concurrency_set(started_); }
  int started_ = 0;
  int threads_ = 1;
};

// The picture is refused with its name and the reason, and no strip of it is
// left, named or hidden.
TEST_P(TruncatedPictureTest, IsRefusedAndLeavesNoStrip) {
  const Truncation& t = GetParam();
  const std::string bytes = WholePictures().Bytes(t.whole->name);
  if (bytes.empty() && !CanSave(t.whole->name)) GTEST_SKIP() << "this libvips writes no " << t.whole->format;
  ASSERT_GT(bytes.size(), 10000u);
  TempDir dir;
  const std::string name = std::string("cut-") + t.whole->name;
  const std::size_t kept = bytes.size() * static_cast<std::size_t>(t.percent) / 100;
  std::ofstream(dir / name, std::ios::binary)
      << bytes.substr(0, kept) + std::string(t.zeroed ? bytes.size() - kept : 0, '\0');
  std::string refusal;
  try {
    const auto picture = decoding::DecodedPicture::Open(dir / name, {}, threads_);
    picture::CutSettings settings;
    settings.budget.threads = threads_;
    settings.budget.stripsInFlight = 64;
    picture->CutIntoStrips(
        picture::Bounds{0, 0, picture->Width(), picture->Height()}, dir / name,
        [](const std::string&, const std::string&) {}, settings);
  } catch (const Exception& error) {
    refusal = error.what();
  }
  ASSERT_NE(refusal, "") << "cut as if whole";
  const std::string start = "Cannot read file \"" + (dir / name) + "\" as " + t.whole->format + ": ";
  EXPECT_EQ(refusal.rfind(start, 0), 0u) << refusal;
  EXPECT_GT(refusal.size(), start.size() + 4) << "no reason given";
  EXPECT_EQ(OthersIn(dir.path(), name), std::vector<std::string>{}) << refusal;
}

std::vector<Truncation> Truncations() {
  std::vector<Truncation> all;
  for (const Whole& whole : kWholes) {
    for (int percent = 80; percent <= 99; ++percent) {
      for (const int concurrency : {1, 2, 0}) all.push_back({&whole, percent, concurrency, false});
    }
  }
  return all;
}

// Zeros are pixels of their own in an uncompressed TIFF, and Debian's AV1
// decoder takes them for data without a word: neither can be told from a
// whole picture.
std::vector<Truncation> ZeroedTails() {
  std::vector<Truncation> all;
  for (const Whole& whole : kWholes) {
    if (std::string(whole.name) == "strips-first.tif" || std::string(whole.name) == "photo.avif") continue;
    for (const int percent : {50, 90}) {
      for (const int concurrency : {1, 2, 0}) all.push_back({&whole, percent, concurrency, true});
    }
  }
  return all;
}

std::string TruncationName(const ::testing::TestParamInfo<Truncation>& param) {
  std::string name = param.param.whole->name;
  std::replace(name.begin(), name.end(), '.', '_');
  std::replace(name.begin(), name.end(), '-', '_');
  return name + "_" + std::to_string(param.param.percent) + "_percent_on_" +
         (param.param.concurrency ? std::to_string(param.param.concurrency) : "all") + "_threads";
}

INSTANTIATE_TEST_SUITE_P(LastFifth, TruncatedPictureTest, ::testing::ValuesIn(Truncations()), TruncationName);
INSTANTIATE_TEST_SUITE_P(ZeroedTail, TruncatedPictureTest, ::testing::ValuesIn(ZeroedTails()), TruncationName);

// Where the first marker segment of the code stands in the header, walking
// its segments from the start; 0 when there is none before the first scan.
std::size_t FirstSegment(const std::string& bytes, unsigned char code) {
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF) {
    if (static_cast<unsigned char>(bytes[at + 1]) == code) return at;
    if (static_cast<unsigned char>(bytes[at + 1]) == 0xDA) return 0;
    at += 2 + ((static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]));
  }
  return 0;
}

// Where the marker that ends the first scan's data stands: the first 0xFF
// after the scan's header followed by neither a stuffed zero nor a restart
// marker. 0 when there is none.
std::size_t AfterFirstScan(const std::string& bytes) {
  const std::size_t scan = FirstSegment(bytes, 0xDA);
  if (scan == 0) return 0;
  const std::size_t data =
      scan + 2 + ((static_cast<unsigned char>(bytes[scan + 2]) << 8) | static_cast<unsigned char>(bytes[scan + 3]));
  for (std::size_t at = data; at + 1 < bytes.size(); ++at) {
    const unsigned char next = static_cast<unsigned char>(bytes[at + 1]);
    if (static_cast<unsigned char>(bytes[at]) == 0xFF && next != 0 && (next < 0xD0 || next > 0xD7)) return at;
  }
  return 0;
}

struct Insertion {
  const char* name;
  const char* whole;                               // one of kWholes
  std::size_t (*place)(const std::string& bytes);  // where the bytes go in
  bool cut;                                        // whether the picture is cut, or refused
};

class InsertedBytesTest : public ::testing::TestWithParam<Insertion> {};

// Bytes between the header's marker segments lose nothing: the picture is
// cut with the same strips as the whole file, and one line of warning names
// it. Bytes left after a scan's data are what a damaged scan shows (its
// blocks decoded out of step with its data), so the picture is refused,
// whole as it is here.
TEST_P(InsertedBytesTest, CutWithAWarningOrRefused) {
  const Insertion& c = GetParam();
  ASSERT_EQ(WholePictures().Error(), "");
  const std::string bytes = WholePictures().Bytes(c.whole);
  const std::size_t at = c.place(bytes);
  ASSERT_GT(at, 0u);
  TempDir wholeDir;
  std::ofstream(wholeDir / "whole.jpg", std::ios::binary) << bytes;
  const ProcessResult whole = RunVelmoraCut({"whole.jpg"}, wholeDir.path());
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_EQ(whole.err, "");
  TempDir dir;
  const std::string name = std::string(c.name) + ".jpg";
  std::ofstream(dir / name, std::ios::binary) << bytes.substr(0, at) + std::string(16, '\x5A') + bytes.substr(at);
  const ProcessResult flawed = RunVelmoraCut({name}, dir.path());
  EXPECT_EQ(flawed.exitCode, c.cut ? 0 : 1) << flawed.err;
  EXPECT_EQ(
      flawed.err.rfind("velmora-cut: " + name + ": " + (c.cut ? "" : "Cannot read file \"" + name + "\" as JPEG: "), 0),
      0u)
      << flawed.err;
  // libjpeg counts only the bytes its Huffman decoder has not read ahead.
  EXPECT_NE(flawed.err.find(" extraneous bytes before marker 0x"), std::string::npos) << flawed.err;
  EXPECT_EQ(std::count(flawed.err.begin(), flawed.err.end(), '\n'), 1) << flawed.err;
  if (c.cut) {
    const std::vector<std::string> strips = StripsOf(dir / name);
    EXPECT_EQ(strips.size(), static_cast<std::size_t>(kWidth / picture::StripWidth + 1));
    EXPECT_TRUE(strips == StripsOf(wholeDir / "whole.jpg")) << "the pixels differ from the whole file's";
  } else {
    EXPECT_EQ(OthersIn(dir.path(), name), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Jpeg, InsertedBytesTest,
                         ::testing::Values(Insertion{"before_the_frame", "progressive.jpg",
                                                     [](const std::string& b) { return FirstSegment(b, 0xC2); }, true},
                                           Insertion{"before_the_scan", "baseline.jpg",
                                                     [](const std::string& b) { return FirstSegment(b, 0xDA); }, true},
                                           Insertion{"before_the_end", "baseline.jpg",
                                                     [](const std::string& b) { return b.size() - 2; }, false},
                                           Insertion{"between_scans", "progressive.jpg", AfterFirstScan, false}),
                         [](const ::testing::TestParamInfo<Insertion>& param) {
                           return std::string(param.param.name);
                         });

struct MissingEnd {
  const char* whole;    // one of kWholes
  std::size_t dropped;  // bytes taken off its end: the end mark alone
  const char* mark;     // what those bytes hold
  const char* said;     // what the warning names
};

class MissingEndTest : public ::testing::TestWithParam<MissingEnd> {};

// A PNG without its IEND chunk or a GIF without its trailer has all its
// pixels: it is cut as the whole file is, with one line saying what is missing.
TEST_P(MissingEndTest, CutWithOneLineSayingWhatIsMissing) {
  const MissingEnd& c = GetParam();
  ASSERT_EQ(WholePictures().Error(), "");
  const std::string bytes = WholePictures().Bytes(c.whole);
  ASSERT_GT(bytes.size(), c.dropped);
  ASSERT_NE(bytes.substr(bytes.size() - c.dropped).find(c.mark), std::string::npos);
  TempDir wholeDir;
  std::ofstream(wholeDir / c.whole, std::ios::binary) << bytes;
  const ProcessResult whole = RunVelmoraCut({c.whole}, wholeDir.path());
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_EQ(whole.err, "");
  TempDir dir;
  const std::string name = std::string("endless-") + c.whole;
  std::ofstream(dir / name, std::ios::binary) << bytes.substr(0, bytes.size() - c.dropped);
  const ProcessResult flawed = RunVelmoraCut({name}, dir.path());
  ASSERT_EQ(flawed.exitCode, 0) << flawed.err;
  EXPECT_EQ(flawed.err.rfind("velmora-cut: " + name + ": cut all the same, as no pixel is lost: ", 0), 0u)
      << flawed.err;
  EXPECT_NE(flawed.err.find(c.said), std::string::npos) << flawed.err;
  EXPECT_EQ(std::count(flawed.err.begin(), flawed.err.end(), '\n'), 1) << flawed.err;
  EXPECT_TRUE(StripsOf(dir / name) == StripsOf(wholeDir / c.whole)) << "the pixels differ from the whole file's";
}

INSTANTIATE_TEST_SUITE_P(EndMark, MissingEndTest,
                         ::testing::Values(MissingEnd{"photo.png", 12, "IEND", "IEND"},
                                           MissingEnd{"interlaced.png", 12, "IEND", "IEND"},
                                           MissingEnd{"photo.gif", 1, ";", "trailer"}),
                         [](const ::testing::TestParamInfo<MissingEnd>& param) {
                           std::string name = param.param.whole;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

}  // namespace
