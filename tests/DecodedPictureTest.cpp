// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora-cut on pictures that libvips decodes for it: small files of every
// format made here with libvips' own writers, cut by the built program, and
// the strips read back with a plain reader of our 24-bit BMPs.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <vips/vips.h>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FileContents.h"
#include "PictureFixtures.h"
#include "TempDir.h"
#include "VelmoraCutRun.h"
#include "decoding/Formats.h"

namespace {

namespace fs = std::filesystem;

// A picture as shown: 8-bit red, green, blue.
struct Shown {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* At(int x, int y) const {
    return rgb.data() + 3 * (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x));
  }
};

std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// The picture that strips of the stem make side by side, without the white
// padding past `width`; empty when a strip is missing or not a 24-bit BMP.
Shown ReadCut(const std::string& stem, int width, int stripWidth = 44) {
  Shown shown;
  const int strips = width / stripWidth + 1;
  for (int k = 0; k < strips; ++k) {
    const std::vector<std::uint8_t> bytes = FileContentBytes(picture::StripFileName(stem, k + 1));
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || Le32(bytes, 18) != static_cast<std::uint32_t>(stripWidth)) return {};
    const int height = static_cast<int>(Le32(bytes, 22));
    if (k == 0) {
      shown = Shown{width, height, std::vector<std::uint8_t>(std::size_t{3} * width * height)};
    }
    const std::size_t rowBytes = (3 * static_cast<std::size_t>(stripWidth) + 3) & ~std::size_t{3};
    if (height != shown.height || bytes.size() != 54 + rowBytes * static_cast<std::size_t>(height)) return {};
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = bytes.data() + 54 + rowBytes * static_cast<std::size_t>(height - 1 - y);
      for (int c = 0; c < stripWidth && k * stripWidth + c < width; ++c) {
        std::uint8_t* out = shown.rgb.data() + 3 * (static_cast<std::size_t>(y) * width + k * stripWidth + c);
        out[0] = row[3 * c + 2];
        out[1] = row[3 * c + 1];
        out[2] = row[3 * c];
      }
    }
  }
  return shown;
}

struct ImageDeleter {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageDeleter>;

// A picture of `bands` channels of 8 or 16 bits whose channel b at (x, y) is value(x, y, b).
Image MakeImage(int width, int height, int bands, bool deep,
                const std::function<int(int x, int y, int band)>& value) {
  const std::size_t count = static_cast<std::size_t>(width) * height * bands;
  std::vector<std::uint16_t> wide(count);
  std::vector<std::uint8_t> narrow(count);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int b = 0; b < bands; ++b) {
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * bands + b;
        wide[at] = static_cast<std::uint16_t>(value(x, y, b));
        narrow[at] = static_cast<std::uint8_t>(value(x, y, b));
      }
    }
  }
  VipsImage* image = deep ? vips_image_new_from_memory_copy(wide.data(), count * 2, width, height, bands, VIPS_FORMAT_USHORT)
                          : vips_image_new_from_memory_copy(narrow.data(), count, width, height, bands, VIPS_FORMAT_UCHAR);
  const bool grey = bands <= 2;
  image->Type = grey ? (deep ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                     : (deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
  return Image(image);
}

void Save(const Image& image, const std::string& pathWithOptions) {
  ASSERT_EQ(vips_image_write_to_file(image.get(), pathWithOptions.c_str(), nullptr), 0) << vips_error_buffer();
}

// Whether this libvips can write the format (HEIF and JPEG XL depend on how it was built).
bool CanSave(const char* suffix) {
  const char* saver = vips_foreign_find_save(suffix);
  vips_error_clear();
  return saver != nullptr;
}

// Colours that survive JPEG's rounding: flat blocks of 16 x 16.
int Blocks(int x, int y, int band) {
  static constexpr int kColours[6][3] = {{230, 30, 30}, {30, 200, 40}, {40, 40, 220}, {240, 230, 30}, {20, 20, 20}, {250, 250, 250}};
  return kColours[((x / 16) + 2 * (y / 16)) % 6][band];
}

class DecodedPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    decoding::StartLibvips();
    // The tests write pictures in every format, some of whose writers libvips holds untrusted.
    vips_operation_block_set("VipsForeignSave", FALSE);
  }

  ProcessResult Cut(std::vector<std::string> arguments) { return RunVelmoraCut(arguments, dir.path()); }

  // Names of files in the folder that strips or their temporary files would be.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.find(".part") != std::string::npos || name.starts_with(".velmora")) names.push_back(name);
    }
    return names;
  }

  TempDir dir;
};

// Every PNG colour type and depth, and the other lossless formats, against
// the pixels written.
TEST_F(DecodedPictureTest, LosslessFormatsGiveTheirPixels) {
  struct Case {
    const char* file;  // with libvips' saving options
    int bands;
    bool deep;
    int levels;  // distinct values a channel may take, 0 for any
  };
  const Case cases[] = {
      {"grey1.png[bitdepth=1]", 1, false, 2},
      {"grey2.png[bitdepth=2]", 1, false, 4},
      {"grey4.png[bitdepth=4]", 1, false, 16},
      {"grey8.png", 1, false, 0},
      {"grey16.png", 1, true, 0},
      {"rgb8.png", 3, false, 0},
      {"rgb16.png", 3, true, 0},
      {"adam7.png[interlace]", 3, false, 0},
      {"adam7-16.png[interlace]", 3, true, 0},
      {"strips.tif", 3, false, 0},
      {"tiles16.tif[tile,tile-width=16,tile-height=16]", 3, true, 0},
      {"grey.tif", 1, false, 0},
      {"lossless.webp[lossless]", 3, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const int width = 50;
    const int height = 7;
    const int max = c.deep ? 65535 : 255;
    const auto value = [&](int x, int y, int b) {
      const int v = (x * 37 + y * 101 + b * 53) * (c.deep ? 257 + 3 : 1) % (max + 1);
      if (c.levels == 0) return v;
      const int step = max / (c.levels - 1);
      return v * c.levels / (max + 1) * step;
    };
    Save(MakeImage(width, height, c.bands, c.deep, value), dir / c.file);
    const std::string name = std::string(c.file).substr(0, std::string(c.file).find('['));
    const ProcessResult run = Cut({name});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Shown shown = ReadCut(dir / name, width);
    ASSERT_EQ(shown.height, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int b = 0; b < 3; ++b) {
          const int written = value(x, y, c.bands == 1 ? 0 : b);
          const int expected = c.deep ? static_cast<int>(std::lround(written / 257.0)) : written;
          ASSERT_EQ(shown.At(x, y)[b], expected) << x << "," << y << " band " << b;
        }
      }
    }
  }
}

// A palette with transparency, grey with alpha and RGBA, 8 and 16 bits: the
// transparent parts lie over white, as they do on the padding.
TEST_F(DecodedPictureTest, TransparencyLiesOverWhite) {
  struct Case {
    const char* file;
    int bands;
    bool deep;
  };
  const Case cases[] = {{"rgba.png", 4, false},  {"rgba16.png", 4, true},     {"grey-alpha.png", 2, false},
                        {"rgba.webp[lossless]", 4, false}, {"palette.png[palette,Q=100]", 4, false}, {"rgba.tif", 4, false}};
  // Columns of alpha 0, 255 and 128 over a colour.
  const int alphas[] = {0, 255, 128};
  const int colour[] = {200, 20, 100};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const int max = c.deep ? 65535 : 255;
    const auto value = [&](int x, int, int b) {
      const int alpha = alphas[x % 3] * max / 255;
      if (b == c.bands - 1) return alpha;
      return colour[c.bands == 2 ? 0 : b] * max / 255;
    };
    Save(MakeImage(6, 2, c.bands, c.deep, value), dir / c.file);
    const std::string name = std::string(c.file).substr(0, std::string(c.file).find('['));
    const ProcessResult run = Cut({name});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Shown shown = ReadCut(dir / name, 6);
    ASSERT_EQ(shown.height, 2);
    for (int x = 0; x < 6; ++x) {
      for (int b = 0; b < 3; ++b) {
        const int own = colour[c.bands == 2 ? 0 : b];
        const double alpha = alphas[x % 3] / 255.0;
        const double expected = own * alpha + 255 * (1 - alpha);
        EXPECT_NEAR(shown.At(x, 1)[b], expected, 1.0) << "column " << x << " band " << b;
      }
    }
  }
}

// Each EXIF orientation stands the photo up as libvips' own turning of the
// whole picture does, border clearing included.
TEST_F(DecodedPictureTest, OrientationStandsThePhotoUp) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    // 70 x 40 of blocks inside a white margin of 3 at the left and 5 at the top.
    Image image = MakeImage(70, 40, 3, false, [](int x, int y, int b) {
      return x < 3 || y < 5 ? 255 : Blocks(x, y, b);
    });
    vips_image_set_int(image.get(), "orientation", orientation);
    const std::string name = "photo" + std::to_string(orientation) + ".jpg";
    Save(image, dir / (name + "[Q=100]"));

    // The reference: libvips decodes the whole file and turns it.
    VipsSource* source = vips_source_new_from_file((dir / name).c_str());
    VipsImage* loaded = vips_image_new_from_source(source, "", nullptr);
    g_object_unref(source);
    ASSERT_NE(loaded, nullptr) << vips_error_buffer();
    VipsImage* turned = nullptr;
    ASSERT_EQ(vips_autorot(loaded, &turned, nullptr), 0) << vips_error_buffer();
    Image reference(turned);
    g_object_unref(loaded);
    std::size_t size = 0;
    auto* pixels = static_cast<std::uint8_t*>(vips_image_write_to_memory(reference.get(), &size));
    const int width = reference->Xsize;
    const int height = reference->Ysize;
    ASSERT_EQ(width, orientation >= 5 ? 40 : 70);

    const ProcessResult run = Cut({"--json", name});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height)), std::string::npos)
        << run.out;
    const Shown shown = ReadCut(dir / name, width);
    ASSERT_EQ(shown.height, height);
    int differing = 0;
    for (int i = 0; i < width * height * 3; ++i) differing += shown.rgb[static_cast<std::size_t>(i)] != pixels[i];
    EXPECT_EQ(differing, 0);

    // The white margin is found where the turned picture has it.
    const ProcessResult cleared = Cut({"--clear-border", "--tolerance", "12", "--json", name});
    ASSERT_EQ(cleared.exitCode, 0) << cleared.err;
    int left = 0, top = 0, right = width, bottom = height;
    const auto white = [&](int x, int y) {
      const std::uint8_t* p = pixels + 3 * (static_cast<std::size_t>(y) * width + x);
      return p[0] >= 243 && p[1] >= 243 && p[2] >= 243;
    };
    const auto column = [&](int x) { for (int y = 0; y < height; ++y) if (!white(x, y)) return false; return true; };
    const auto row = [&](int y) { for (int x = 0; x < width; ++x) if (!white(x, y)) return false; return true; };
    while (column(left)) ++left;
    while (column(right - 1)) --right;
    while (row(top)) ++top;
    while (row(bottom - 1)) --bottom;
    const std::string kept = "\"kept\":{\"left\":" + std::to_string(left) + ",\"top\":" + std::to_string(top) +
                             ",\"right\":" + std::to_string(right) + ",\"bottom\":" + std::to_string(bottom) + "}";
    EXPECT_NE(cleared.out.find(kept), std::string::npos) << cleared.out << " expected " << kept;
    g_free(pixels);
  }
}

// A picture in a wide-gamut profile comes out as its sRGB colours; a CMYK
// JPEG as its RGB ones.
TEST_F(DecodedPictureTest, ColoursAreConvertedToSrgb) {
  const int srgb[4][3] = {{200, 40, 30}, {30, 180, 60}, {20, 60, 190}, {128, 128, 128}};
  const auto value = [&](int x, int, int b) { return srgb[x % 4][b] * 257; };
  Image original = MakeImage(8, 2, 3, true, value);
  VipsImage* p3 = nullptr;
  ASSERT_EQ(vips_icc_transform(original.get(), &p3, "p3", "input_profile", "srgb", "intent", VIPS_INTENT_RELATIVE, "depth", 16, nullptr), 0)
      << vips_error_buffer();
  Image wide(p3);
  // The converted values differ from the sRGB ones, so a reader that ignores the profile fails.
  Save(wide, dir / "p3.png");
  Save(wide, dir / "p3.tif");

  // Colours that print: inside the CMYK profile's gamut, so that they come back, give or take
  // the rendering intents of the two conversions.
  static const int printable[4][3] = {{180, 90, 70}, {90, 140, 100}, {80, 100, 150}, {128, 128, 128}};
  VipsImage* cmyk = nullptr;
  Image flat = MakeImage(64, 16, 3, false, [&](int x, int, int b) { return printable[(x / 16) % 4][b]; });
  ASSERT_EQ(vips_colourspace(flat.get(), &cmyk, VIPS_INTERPRETATION_CMYK, nullptr), 0) << vips_error_buffer();
  Image cmykImage(cmyk);
  Save(cmykImage, dir / "cmyk.jpg[Q=100]");

  // The picture as its own profile says, converted whole by the colour
  // engine, against the stored values a reader ignoring the profile shows.
  VipsImage* back = nullptr;
  ASSERT_EQ(vips_icc_transform(wide.get(), &back, "srgb", "embedded", TRUE, "intent", VIPS_INTENT_RELATIVE, "depth",
                               16, nullptr),
            0)
      << vips_error_buffer();
  Image inSrgb(back);
  int stored[8][3];
  int converted[8][3];
  int ignoredBy = 0;
  for (int x = 0; x < 8; ++x) {
    double* values = nullptr;
    int bands = 0;
    ASSERT_EQ(vips_getpoint(inSrgb.get(), &values, &bands, x, 1, nullptr), 0);
    double* raw = nullptr;
    ASSERT_EQ(vips_getpoint(wide.get(), &raw, &bands, x, 1, nullptr), 0);
    for (int b = 0; b < 3; ++b) {
      converted[x][b] = static_cast<int>(std::lround(values[b] / 257.0));
      stored[x][b] = static_cast<int>(std::lround(raw[b] / 257.0));
      ignoredBy = std::max(ignoredBy, std::abs(stored[x][b] - converted[x][b]));
      EXPECT_NEAR(converted[x][b], srgb[x % 4][b], 3);  // the round trip itself
    }
    g_free(values);
    g_free(raw);
  }
  ASSERT_GT(ignoredBy, 10) << "the profile must matter";

  for (const char* name : {"p3.png", "p3.tif"}) {
    SCOPED_TRACE(name);
    const ProcessResult run = Cut({name});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Shown shown = ReadCut(dir / name, 8);
    ASSERT_EQ(shown.height, 2);
    for (int x = 0; x < 8; ++x) {
      for (int b = 0; b < 3; ++b) EXPECT_NEAR(shown.At(x, 1)[b], converted[x][b], 1) << x << " band " << b;
    }
  }
  const ProcessResult run = Cut({"cmyk.jpg"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Shown shown = ReadCut(dir / "cmyk.jpg", 64);
  ASSERT_EQ(shown.height, 16);
  for (int x = 0; x < 64; ++x) {
    if (x % 16 == 0 || x % 16 == 15) continue;  // JPEG blurs the edges of blocks
    for (int b = 0; b < 3; ++b) EXPECT_NEAR(shown.At(x, 8)[b], printable[(x / 16) % 4][b], 10) << x << " band " << b;
  }
}

// Of several pages or frames the first is cut, with a warning saying how many were left out.
TEST_F(DecodedPictureTest, FirstPageOrFrameIsCut) {
  // Three pages of 20 x 10 stacked: red, green, blue.
  const int colours[3][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  Image pages = MakeImage(20, 30, 3, false, [&](int, int y, int b) { return colours[y / 10][b]; });
  vips_image_set_int(pages.get(), "page-height", 10);
  std::vector<std::string> files = {"pages.tif", "frames.gif"};
  Save(pages, dir / "pages.tif");
  Save(pages, dir / "frames.gif");
  if (CanSave(".webp")) {
    Save(pages, dir / "frames.webp[lossless]");
    files.push_back("frames.webp");
  }
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const ProcessResult run = Cut({"--json", name});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\"pages_left_out\":2"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("first of its 3 pages or frames is cut; 2 are left out"), std::string::npos) << run.err;
    const Shown shown = ReadCut(dir / name, 20);
    ASSERT_EQ(shown.height, 10);
    EXPECT_EQ(shown.At(5, 5)[0], 255);
    EXPECT_EQ(shown.At(5, 5)[1], 0);
  }
}

// HEIF/AVIF and JPEG XL, where this libvips writes them.
TEST_F(DecodedPictureTest, NewerFormatsAreReadWhereLibvipsHasThem) {
  struct Case {
    const char* suffix;
    const char* file;
    const char* format;
  };
  const Case cases[] = {{".avif", "photo.avif[lossless]", "HEIF/AVIF"}, {".jxl", "photo.jxl[lossless]", "JPEG XL"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (!CanSave(c.suffix)) continue;
    Save(MakeImage(64, 32, 3, false, Blocks), dir / c.file);
    const std::string name = std::string(c.file).substr(0, std::string(c.file).find('['));
    const ProcessResult run = Cut({"--json", name});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(std::string("\"format\":\"") + c.format + "\""), std::string::npos) << run.out;
    const Shown shown = ReadCut(dir / name, 64);
    ASSERT_EQ(shown.height, 32);
    EXPECT_NEAR(shown.At(8, 8)[0], 230, 8);
  }
}

// A damaged file is an error naming it; none of its strips is left, named
// or hidden, and the batch goes on with the next picture.
TEST_F(DecodedPictureTest, DamagedFilesLeaveNoStrips) {
  Image image = MakeImage(300, 200, 3, false, [](int x, int y, int b) { return (x * 7 + y * 3 + b * 50) & 0xFF; });
  Save(image, dir / "whole.png");
  Save(image, dir / "whole.jpg[Q=90]");
  Save(image, dir / "whole.tif");
  Save(image, dir / "whole.webp");
  MakeBitmap(50, 40, Varied).SaveToFile(dir / "next.bmp");
  for (const char* whole : {"whole.png", "whole.jpg", "whole.tif", "whole.webp"}) {
    const std::string bytes = FileContent(dir / whole).value();
    for (const double fraction : {0.05, 0.5, 0.9}) {
      const std::string name = "cut-" + std::to_string(static_cast<int>(fraction * 100)) + "-" + whole;
      SCOPED_TRACE(name);
      std::ofstream(dir / name, std::ios::binary) << bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction));
      const ProcessResult run = Cut({name, "next.bmp"});
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_NE(run.err.find("velmora-cut: " + name + ": "), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_NE(run.out.find("next.bmp: 2 strips"), std::string::npos) << run.out;
      for (const std::string& left : Leftovers()) {
        EXPECT_TRUE(left.starts_with("next.bmp.part")) << left;
      }
    }
  }
  // A header that declares 100000 x 100000 pixels over a few bytes of data:
  // decoding stops where the data does, without room for the picture.
  std::string bomb = "\x89PNG\r\n\x1a\n";
  const auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : body) {
      crc ^= static_cast<std::uint8_t>(byte);
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    const auto be32 = [](std::uint32_t v) {
      return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    bomb += be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
  };
  chunk("IHDR", std::string("\x00\x01\x86\xA0\x00\x01\x86\xA0\x08\x02\x00\x00\x00", 13));
  chunk("IDAT", std::string("\x78\x9c\x63\x60\x18\x05\x00", 7));  // the start of rows of zeros
  chunk("IEND", "");
  std::ofstream(dir / "bomb.png", std::ios::binary) << bomb;
  const ProcessResult run = Cut({"bomb.png"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Cannot read file \"bomb.png\" as PNG"), std::string::npos) << run.err;
  EXPECT_LT(run.maxResidentKiB, 512 * 1024) << "a picture of 30 GB was held";
  for (const std::string& left : Leftovers()) EXPECT_TRUE(left.starts_with("next.bmp.part")) << left;
}

// Files of no format we read keep the error that names the file and its extension.
TEST_F(DecodedPictureTest, OtherFilesAreRefusedByContent) {
  std::ofstream(dir / "notes.png") << "not a picture at all\n";
  std::ofstream(dir / "paper.pdf") << "%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n";
  std::ofstream(dir / "drawing.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>\n";
  std::ofstream(dir / "plain") << "P6\n2 2\n255\nabcdefghijkl";
  for (const char* name : {"notes.png", "paper.pdf", "drawing.svg", "plain"}) {
    SCOPED_TRACE(name);
    const ProcessResult run = Cut({name});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(std::string("Cannot open \"") + name + "\""), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("PNG, JPEG, TIFF"), std::string::npos) << run.err;
    EXPECT_TRUE(Leftovers().empty());
  }
}

// velmora-cut loads its decoders from the module folder beside the folder
// of its own file, whatever link started it. Without them it still cuts a BMP, and
// says for any other picture which file it could not load and why.
TEST_F(DecodedPictureTest, DecodersAreFoundBesideTheProgramsOwnFile) {
  Save(MakeImage(50, 3, 3, false, Blocks), dir / "photo.png");
  {
    const int width = 50, height = 3, rowBytes = (3 * width + 3) & ~3;
    std::ofstream bmp(dir / "plain.bmp", std::ios::binary);
    const auto le = [&bmp](std::uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) bmp.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    bmp << "BM";
    le(54 + rowBytes * height, 4), le(0, 4), le(54, 4), le(40, 4), le(width, 4), le(height, 4), le(1, 2), le(24, 2);
    for (int i = 0; i < 6; ++i) le(0, 4);
    bmp << std::string(static_cast<std::size_t>(rowBytes * height), '\x7f');
  }
  const fs::path root = dir.path();
  const fs::path linked = root / "linked" / "velmora-cut";
  const fs::path alone = root / "alone" / "bin" / "velmora-cut";
  const fs::path plantedModule = root / "planted" / VELMORA_MODULE_DIR / "velmora-decoding.so";
  const fs::path planted = root / "planted" / "bin" / "velmora-cut";
  for (const fs::path& program : {linked, alone, planted}) fs::create_directories(program.parent_path());
  fs::create_symlink(fs::absolute(VELMORA_CUT), linked);
  fs::copy_file(VELMORA_CUT, alone);
  fs::copy_file(VELMORA_CUT, planted);
  fs::create_directories(plantedModule.parent_path());
  std::ofstream(plantedModule) << "not a library\n";

  const std::string refusal =
      "velmora-cut: photo.png: Cannot open \"photo.png\": pictures other than BMP files, icons and metafiles need "
      "velmora-cut's decoding module, which cannot be loaded: ";
  const struct {
    const fs::path& program;
    bool decodes;
    const char* reason;  // in the refusal when it does not
  } cases[] = {
      {linked, true, ""},
      {alone, false, "/alone/bin/../" VELMORA_MODULE_DIR "/velmora-decoding.so: cannot open shared object file"},
      {planted, false, "/planted/bin/../" VELMORA_MODULE_DIR "/velmora-decoding.so: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.string());
    const ProcessResult bmp = FinishVelmoraCut(StartVelmoraCut({"-q", "plain.bmp"}, dir.path(), "", c.program));
    EXPECT_EQ(bmp.exitCode, 0) << bmp.err;
    EXPECT_EQ(StripsOf(dir / "plain.bmp").size(), 2u);
    const ProcessResult png = FinishVelmoraCut(StartVelmoraCut({"-q", "photo.png"}, dir.path(), "", c.program));
    if (c.decodes) {
      EXPECT_EQ(png.exitCode, 0) << png.err;
      const Shown shown = ReadCut(dir / "photo.png", 50);
      ASSERT_EQ(shown.height, 3);
      int wrong = 0;
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 50; ++x) {
          for (int b = 0; b < 3; ++b) wrong += shown.At(x, y)[b] != Blocks(x, y, b);
        }
      }
      EXPECT_EQ(wrong, 0);
    } else {
      EXPECT_EQ(png.exitCode, 1);
      EXPECT_EQ(png.err.rfind(refusal, 0), 0u) << png.err;
      EXPECT_NE(png.err.find(c.reason), std::string::npos) << png.err;
      EXPECT_TRUE(StripsOf(dir / "photo.png").empty());
    }
    for (const std::string& name : Leftovers()) fs::remove(dir / name);
  }
}

// The same pixels give the same strips, byte for byte, from a BMP and from
// a PNG, with and without clearing the border, and with a tolerance.
TEST_F(DecodedPictureTest, StripsMatchThoseOfTheSameBmp) {
  // A noisy white frame: channels down to 250 in a ring of 9 around varied pixels.
  const auto colourAt = [](int x, int y) -> TColor {
    if (x < 9 || y < 9 || x >= 109 || y >= 69) {
      const int dip = (x * 3 + y) % 6;
      return (255 - dip) | ((255 - (dip + 1) % 6) << 8) | ((255 - (dip + 2) % 6) << 16);
    }
    return Varied(x, y);
  };
  MakeBitmap(118, 78, colourAt).SaveToFile(dir / "frame.bmp");
  Save(MakeImage(118, 78, 3, false, [&](int x, int y, int b) { return (colourAt(x, y) >> (8 * b)) & 0xFF; }),
       dir / "frame.png");
  const std::vector<std::vector<std::string>> optionSets = {
      {}, {"--clear-border"}, {"--clear-border", "--tolerance", "4"}, {"--clear-border", "--tolerance", "5"},
      {"--clear-border", "--pick", "0,0", "--tolerance", "9"}, {"-w", "7", "--clear-border", "--tolerance", "255"}};
  for (const auto& options : optionSets) {
    std::string shown;
    for (const auto& option : options) shown += option + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> bmpArguments = options, pngArguments = options;
    bmpArguments.push_back("frame.bmp");
    pngArguments.push_back("frame.png");
    const ProcessResult bmp = Cut(bmpArguments);
    const ProcessResult png = Cut(pngArguments);
    const bool allBorder = !options.empty() && options.back() == "255";
    ASSERT_EQ(bmp.exitCode, allBorder ? 1 : 0) << bmp.err;
    ASSERT_EQ(png.exitCode, bmp.exitCode) << png.err;
    if (allBorder) {
      EXPECT_NE(png.err.find("Nothing is left after clearing the border"), std::string::npos) << png.err;
      continue;
    }
    EXPECT_EQ(StripsOf(dir / "frame.png"), StripsOf(dir / "frame.bmp"));
    EXPECT_FALSE(StripsOf(dir / "frame.png").empty());
    // The frame's noise reaches 5 below white: a smaller tolerance keeps the frame.
    const bool frameGoes = options.size() >= 3 && options[options.size() - 1] != "4";
    EXPECT_NE(png.out.find(frameGoes ? "cut from 100 x 60" : "cut from 118 x 78"), std::string::npos) << png.out;
    for (int k = 1; fs::exists(picture::StripFileName(dir / "frame.png", k)); ++k) {
      fs::remove(picture::StripFileName(dir / "frame.png", k));
      fs::remove(picture::StripFileName(dir / "frame.bmp", k));
    }
  }
}

// More strips than the process may open files: the picture is decoded once,
// the strips past the limit parked between bands, and every strip is right.
TEST_F(DecodedPictureTest, StripsBeyondTheOpenFileLimit) {
  Save(MakeImage(700, 9, 3, false, [](int x, int y, int b) { return (x * 5 + y * 11 + b * 40) & 0xFF; }),
       dir / "wide.png");
  const ProcessResult run = RunVelmoraCutWithFileLimit({"-w", "1", "wide.png"}, dir.path(), 256);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Shown shown = ReadCut(dir / "wide.png", 700, 1);
  ASSERT_EQ(shown.height, 9);
  for (int x = 0; x < 700; ++x) ASSERT_EQ(shown.At(x, 4)[1], (x * 5 + 44 + 40) & 0xFF) << x;
  EXPECT_TRUE(fs::exists(picture::StripFileName(dir / "wide.png", 701)));
}

}  // namespace
