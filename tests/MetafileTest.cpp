// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Enhanced and Windows metafiles: their size in pixels, the files refused and
// why, loading them as a picture, and the public conformance files.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/Strips.h"
#include "platform/image/FormatError.h"
#include "platform/graphics/Graphics.h"
#include "platform/metafile/Metafile.h"
#include "platform/system/SysUtils.h"
#include "tests/MetafileChecks.h"
#include "tests/MetafileWriter.h"
#include "tests/TempDir.h"

namespace {

using namespace metafile_writer;
using namespace metafile_checks;

// Text needs a GUI application for its fonts.
class GuiEnvironment : public ::testing::Environment {
 public:
  // Qt keeps references to argc and argv for as long as the application object lives, so all three
  // are static rather than locals of this function.
  void SetUp() override {
    static int argc = 1;
    static char name[] = "metafile_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
  }
  // The application is destroyed here, while the test program is still running, and not later
  // among the static destructors, when what Qt relies on may be gone.
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QGuiApplication> app_;
};
// Registration happens during static initialization, before the tests run. GoogleTest takes
// ownership of the environment and deletes it, so the pointer kept here must not be deleted.
[[maybe_unused]] auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// ---- sizes ----

struct SizeCase {
  // Becomes the last part of the test's name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  const char* name;
  bool enhanced;
  // A function rather than the bytes themselves, so the file is built when its test runs and not
  // during static initialization.
  std::function<Bytes()> make;
  int width;
  int height;
  // False where the record that sizes the picture lies beyond the first 64 KiB; the width from the
  // head must then be empty, not 0 or a guess.
  bool sizedInFirst64KiB = true;
};

class Size : public ::testing::TestWithParam<SizeCase> {};

// The width is known from the file's first part as the loader finds it, or
// not at all where the part ends before what sizes the picture.
TEST_P(Size, IsWhatAWindowsProgramReports) {
  const SizeCase& c = GetParam();
  const Bytes bytes = c.make();
  const MetafileImage metafile = Load(bytes, c.enhanced);
  EXPECT_EQ(metafile.Width(), c.width) << c.name;
  EXPECT_EQ(metafile.Height(), c.height) << c.name;
  // With the whole file as its own head, the width has to be found in every case, including those
  // where 64 KiB is not enough.
  EXPECT_EQ(MetafileImage::WidthFromHead(bytes.data(), bytes.size(), bytes.size(), c.enhanced), c.width);
  const std::size_t head = std::min(bytes.size(), std::size_t{64} << 10);
  // The third argument stays the full file size although just the head is passed, so the function
  // can tell a partial view from a complete file.
  const std::optional<int> fromHead = MetafileImage::WidthFromHead(bytes.data(), head, bytes.size(), c.enhanced);
  if (c.sizedInFirst64KiB) {
    // An empty optional never equals an int, so this also fails when no width was found.
    EXPECT_EQ(fromHead, c.width);
  } else {
    // GoogleTest evaluates the streamed part only when the expectation fails, which is when the
    // optional holds a value, so the dereference is valid.
    EXPECT_FALSE(fromHead) << *fromHead;
  }
}

// Records before the first window extent, over 64 KiB of them.
Bytes WmfExtentAfterManyRecords(bool placeable) {
  // With the box, the size is 960 / 960 inch by 480 / 960 inch, which is 96 x 48 at 96 dpi, and is
  // known from the header whatever the records say.
  WmfWriter wmf(placeable ? std::optional(WmfWriter::Box{0, 0, 960, 480, 960}) : std::nullopt);
  // 10000 records of 8 bytes are 80000 bytes, more than the 65536 of the head, so the window
  // extent below falls outside it.
  for (int i = 0; i < 10000; ++i) wmf.Record(0x0102, {1});  // SETBKMODE, 8 bytes
  // Windows metafile records store their parameters in reverse order, height before width: this
  // extent is 200 wide and 100 high.
  return wmf.Record(0x020C, {100, 200}).Finish();
}

// Enhanced frames are in hundredths of a millimetre, 2540 to the inch, and sizes are at 96 dpi:
// 2899 * 96 / 2540 = 109.57 gives 110, and 1000 gives 37.8, so 38. A frame of 2553 gives 96.49, so
// 96; counting the right edge as well would make it 2554, or 96.53, and so 97. Placeable boxes
// divide by their own units per inch: 1369 * 96 / 1200 = 109.52 gives 110. Without a box, the
// first window extent counts as pixels with its sign dropped, and a file with neither is 0 x 0.
INSTANTIATE_TEST_SUITE_P(
    Metafile, Size,
    ::testing::Values(
        SizeCase{"EmfFrameOfOneInch", true, [] { return EmfWriter(2540, 2540).Finish(); }, 96, 96},
        SizeCase{"EmfFrameRoundsToNearest", true, [] { return EmfWriter(2899, 1000).Finish(); }, 110, 38},
        SizeCase{"EmfFrameCountsRightMinusLeft", true, [] { return EmfWriter(2553, 2553).Finish(); }, 96, 96},
        SizeCase{"EmfFrameAwayFromTheOrigin", true, [] { return EmfWriter(1270, 0, -1270, -2540).Finish(); }, 96,
                 96},
        SizeCase{"EmfEmptyFrame", true, [] { return EmfWriter(500, 500, 500, 500).Finish(); }, 0, 0},
        SizeCase{"PlaceableBox", false, [] { return WmfWriter(WmfWriter::Box{0, 0, 1369, 1369, 1200}).Finish(); },
                 110, 110},
        SizeCase{"PlaceableBoxAwayFromTheOrigin", false,
                 [] { return WmfWriter(WmfWriter::Box{-100, -50, 500, 250, 600}).Finish(); }, 96, 48},
        SizeCase{"PlaceableEmptyBox", false, [] { return WmfWriter(WmfWriter::Box{5, 5, 5, 5, 1440}).Finish(); }, 0,
                 0},
        SizeCase{"WmfWindowExtent", false, [] { return WmfWriter().Record(0x020C, {100, 200}).Finish(); }, 200,
                 100},
        SizeCase{"WmfFirstWindowExtentCounts", false,
                 [] { return WmfWriter().Record(0x020C, {-100, -200}).Record(0x020C, {5, 5}).Finish(); }, 200, 100},
        SizeCase{"WmfWithoutWindowExtent", false, [] { return WmfWriter().Record(0x0213, {1, 1}).Finish(); }, 0,
                 0},
        SizeCase{"WmfWindowExtentPastTheFirst64KiB", false, [] { return WmfExtentAfterManyRecords(false); }, 200, 100,
                 false},
        SizeCase{"PlaceableBoxBeforeManyRecords", false, [] { return WmfExtentAfterManyRecords(true); }, 96, 48}),
    [](const ::testing::TestParamInfo<SizeCase>& param) { return std::string(param.param.name); });

TEST(MetafileSize, PlaceableChecksumIsNotEnforced) {
  Bytes bytes = WmfWriter(WmfWriter::Box{0, 0, 960, 480, 960}).Finish();
  // Byte 20 is the low byte of the checksum, the last field of the 22-byte placeable header. The
  // file must still load with the size of its box.
  bytes[20] ^= 0xFF;
  const MetafileImage metafile = Load(bytes, false);
  EXPECT_EQ(metafile.Width(), 96);
  EXPECT_EQ(metafile.Height(), 48);
}

// ---- malformed files ----

Bytes SmallEmf() {
  // The header takes bytes 0 to 87, so the rectangle's type is at 88 and its size at 92. The end
  // record is the last 20 bytes. The malformed cases patch these offsets, so a change to this
  // file's records must be carried over to them.
  EmfWriter emf;
  return EmfRect(emf, 0, 0, 10, 10).Finish();  // the rectangle record starts at byte 88
}

// After the 22-byte placeable header comes the 18-byte metafile header, with its type at 22 and
// its own size at 24, so the first record's size is at 40. The end record is the last 6 bytes. 96
// units at 96 per inch make the picture 96 pixels wide, which the picture test below relies on.
Bytes SmallWmf() { return WmfWriter(WmfWriter::Box{0, 0, 96, 96, 96}).Record(0x041B, {9, 9, 0, 0}).Finish(); }

// The bytes come in by value, so the change is made to a copy, and calls can be nested to patch
// several fields.
Bytes With32(Bytes bytes, std::size_t at, std::uint32_t value) {
  Set32(bytes, at, value);
  return bytes;
}

// Low byte first, as metafiles store their numbers: 32 becomes 0x20, 0x00. Both at and at + 1 must
// lie within the bytes.
Bytes With16(Bytes bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
  return bytes;
}

// Meant for sizes below the current one; a larger size would append zero bytes instead of cutting.
Bytes Cut(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

struct BadCase {
  const char* name;
  bool enhanced;
  std::function<Bytes()> make;
  const char* reason;  // part of the message
};

class Malformed : public ::testing::TestWithParam<BadCase> {};

TEST_P(Malformed, IsRefusedWithItsReason) {
  const BadCase& c = GetParam();
  const Bytes bytes = c.make();
  try {
    // The result is dropped because the refusal has to come from loading itself, before anything
    // is drawn. An exception of another type is not caught here and fails the test too.
    Load(bytes, c.enhanced);
    FAIL() << c.name << " was accepted";
  } catch (const FormatError& error) {
    // Just part of the message is compared, so its wording may change around the reason, but a
    // file refused for a different reason still fails.
    EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos)
        << c.name << ": \"" << error.what() << "\" does not say \"" << c.reason << "\"";
  }
}

// The values are picked to get past the earlier checks and reach the one named. A record size of
// 26 is above 8 but no multiple of 4, while 0x7FFFFFF8 is a multiple of 4 and fails only for
// running past the end. In the enhanced records, the point count is 24 bytes into the polyline and
// the string's offset 48 bytes into the text record. Windows metafile sizes count 16-bit words, so
// a record has at least 3: two for the size and one for the function.
INSTANTIATE_TEST_SUITE_P(
    Metafile, Malformed,
    ::testing::Values(
        BadCase{"EmfEmpty", true, [] { return Bytes{}; }, "too short"},
        BadCase{"EmfCutInHeader", true, [] { return Cut(SmallEmf(), 60); }, "too short"},
        BadCase{"EmfNotAHeader", true, [] { return With32(SmallEmf(), 0, 2); }, "does not start"},
        BadCase{"EmfNoSignature", true, [] { return With32(SmallEmf(), 40, 0); }, "signature"},
        BadCase{"EmfHeaderSizeUnaligned", true, [] { return With32(SmallEmf(), 4, 90); }, "header size"},
        BadCase{"EmfDescriptionOutsideHeader", true,
                [] { return With32(With32(SmallEmf(), 60, 10), 64, 88); }, "description"},
        BadCase{"EmfCutOff", true, [] { return Cut(SmallEmf(), SmallEmf().size() - 20); }, "cut off"},
        BadCase{"EmfRecordSizeZero", true, [] { return With32(SmallEmf(), 92, 0); }, "less than 8"},
        BadCase{"EmfRecordSizeUnaligned", true, [] { return With32(SmallEmf(), 92, 26); }, "multiple of 4"},
        BadCase{"EmfRecordPastTheEnd", true, [] { return With32(SmallEmf(), 92, 0x7FFFFFF8); }, "past the end"},
        BadCase{"EmfNoEndRecord", true,
                [] {
                  // The end record is 20 bytes long, so its type is 20 bytes before the end.
                  // Changing the type alone keeps the file's length, which separates this case
                  // from the cut-off one.
                  const Bytes bytes = SmallEmf();
                  return With32(bytes, bytes.size() - 20, 70);  // the end record made a comment
                },
                "no end-of-file"},
        BadCase{"EmfHugeFrame", true, [] { return EmfWriter(0x7FFFFFFF, 0x7FFFFFFF).Finish(); }, "more than 65536"},
        BadCase{"EmfFrameInsideOut", true, [] { return EmfWriter(0, 2540, 2540, 0).Finish(); }, "negative"},
        BadCase{"EmfRecordTooShort", true, [] { return EmfWriter().Record(43, {0, 0}).Finish(); }, "too short"},
        BadCase{"EmfMorePointsThanBytes", true,
                [] { return With32(EmfWriter().Points16(87, {0, 0, 5, 5}).Finish(), 88 + 24, 1000000); },
                "points"},
        BadCase{"EmfTextOutsideRecord", true,
                [] { return With32(EmfWriter().TextW(0, 0, "abc").Finish(), 88 + 48, 5000); }, "text"},
        BadCase{"WmfEmpty", false, [] { return Bytes{}; }, "too short"},
        BadCase{"WmfPlaceableHeaderOnly", false, [] { return Cut(SmallWmf(), 22); }, "too short"},
        BadCase{"WmfZeroUnitsPerInch", false, [] { return With16(SmallWmf(), 14, 0); }, "units per inch"},
        BadCase{"WmfHugeBox", false, [] { return WmfWriter(WmfWriter::Box{0, 0, 32767, 10, 1}).Finish(); },
                "more than 65536"},
        BadCase{"WmfBadType", false, [] { return With16(SmallWmf(), 22, 7); }, "does not start"},
        BadCase{"WmfBadHeaderSize", false, [] { return With16(SmallWmf(), 24, 32); }, "not 9 words"},
        BadCase{"WmfRecordSizeTooSmall", false, [] { return With32(SmallWmf(), 40, 2); }, "less than 3"},
        BadCase{"WmfRecordPastTheEnd", false, [] { return With32(SmallWmf(), 40, 0x7FFFFFFF); }, "past the end"},
        BadCase{"WmfNoEndRecord", false, [] { return Cut(SmallWmf(), SmallWmf().size() - 6); }, "no end-of-file"},
        BadCase{"WmfMorePointsThanWords", false,
                [] { return WmfWriter().Record(0x0325, {500, 1, 1, 2, 2}).Finish(); }, "points"}),
    [](const ::testing::TestParamInfo<BadCase>& param) { return std::string(param.param.name); });

// ---- through the picture ----

void WriteFile(const std::string& path, const Bytes& bytes) {
  // Binary mode keeps line-feed bytes from being translated on Windows. The stream is closed on
  // return, so the file is complete before a test loads it.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(MetafilePicture, LoadsByExtensionAndCutsIntoEmptyStrips) {
  TempDir dir;
  // The extension is in capitals on purpose: choosing the format by extension must not depend on
  // case.
  const std::string path = dir / "drawing.EMF";
  EmfWriter emf(5080, 2540);  // 192 x 96
  WriteFile(path, EmfRect(RedFillNoPen(emf), 0, 0, 192, 96).Finish());

  // The starting size differs from the drawing's, so the sizes checked after loading can only come
  // from the file.
  TPicture working(385, 241);
  working.LoadFromFile(path);
  EXPECT_EQ(working.Width(), 192);
  EXPECT_EQ(working.Height(), 96);
  // A metafile has no pixels to read, so the access must throw rather than quietly turn the
  // picture into a bitmap.
  EXPECT_THROW(working.Canvas().Pixel(0, 0), EInvalidOperation);
  EXPECT_EQ(working.Width(), 192) << "a failed pixel read must leave the metafile";

  TPicture scratch;
  int warnings = 0;
  picture::CutIntoStrips(working, scratch, path, [&](const std::string&, const std::string&) { ++warnings; });
  EXPECT_EQ(warnings, 0);
  EXPECT_NE(dynamic_cast<const TBitmap*>(working.Graphic()), nullptr) << "the metafile gives way to a bitmap";
  // The division rounds down and one strip is added, so there is an extra strip even where
  // StripWidth divides 192 exactly. The bitmap's width is that number of whole strips.
  EXPECT_EQ(working.Width(), (192 / picture::StripWidth + 1) * picture::StripWidth);
  EXPECT_EQ(working.Height(), 0);
  // Strip numbers start at 1, so the last one equals the number of strips.
  for (int k = 1; k <= 192 / picture::StripWidth + 1; ++k) {
    const std::string strip = picture::StripFileName(path, k);
    // An assertion and not an expectation, because file_size throws for a file that does not
    // exist.
    ASSERT_TRUE(std::filesystem::exists(strip)) << strip;
    EXPECT_EQ(std::filesystem::file_size(strip), 0u) << strip;
  }
}

// The viewer repaints often: the records are played once per placement, and
// each repaint draws what that play made, at the place the painter asks.
TEST(MetafilePicture, RepaintsDrawThePictureRenderedOnce) {
  EmfWriter emf(5080, 2540);  // 192 x 96
  const Bytes bytes = EmfRect(RedFillNoPen(emf), 10, 20, 50, 60).Finish();
  TMetafile metafile;
  metafile.LoadFromBytes(bytes.data(), bytes.size(), true);
  // Makes a fresh image for each call, so whatever shows in it was drawn by that call and is not
  // left over from an earlier one.
  const auto draw = [&](int x, int y) {
    QImage image(100, 80, QImage::Format_ARGB32);  // smaller than the metafile
    image.fill(kBackground);
    QPainter painter(&image);
    metafile.Draw(painter, x, y);
    return image;
  };
  const QImage first = draw(0, 0);
  // The rectangle from (10, 20) to (50, 60) fills 40 x 40 pixels: without a pen its right and
  // bottom edges are not drawn.
  EXPECT_EQ(Mismatches(first, {{QRect(10, 20, 40, 40), kRed}}), 0);
  EXPECT_EQ(draw(0, 0), first);
  EXPECT_EQ(draw(0, 0), first);
  // Three draws at the same place have cost one play, so the second and third reused what the
  // first had made.
  EXPECT_EQ(metafile.Plays(), 1);
  // Moved by (5, -10), the rectangle's corner goes from (10, 20) to (15, 10). The new place costs
  // a second play.
  EXPECT_EQ(Mismatches(draw(5, -10), {{QRect(15, 10, 40, 40), kRed}}), 0);
  EXPECT_EQ(metafile.Plays(), 2);
}

TEST(MetafilePicture, RefusedFileNamesTheFileAndKeepsThePicture) {
  TempDir dir;
  const std::string good = dir / "good.wmf";
  const std::string bad = dir / "bad.wmf";
  WriteFile(good, SmallWmf());
  // Cutting 6 bytes removes exactly the end record; the records before it stay intact.
  WriteFile(bad, Cut(SmallWmf(), SmallWmf().size() - 6));
  TPicture picture;
  picture.LoadFromFile(good);
  try {
    picture.LoadFromFile(bad);
    FAIL() << "the damaged file was accepted";
  } catch (const EInvalidGraphic& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find(bad), std::string::npos) << message;
    EXPECT_NE(message.find("no end-of-file"), std::string::npos) << message;
  }
  // The good file's size and type must both survive, so a failed load may not clear or replace the
  // graphic already held.
  EXPECT_EQ(picture.Width(), 96);
  EXPECT_NE(dynamic_cast<const TMetafile*>(picture.Graphic()), nullptr);
}

// ---- public conformance files ----

std::string TestData(const std::string& relative) { return std::string(VELMORA_TESTDATA) + "/" + relative; }

// The order of a directory iterator is unspecified; sorting makes the files run, and fail, in the
// same order each time. Subfolders are not entered, and a folder that does not exist throws.
std::vector<std::filesystem::path> FilesIn(const std::string& relative) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(TestData(relative))) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The stream-buffer iterators copy raw bytes without skipping white space, as formatted reading
// would. A file that cannot be opened gives empty bytes, not an error.
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The comparison is case-sensitive, and whatever is not exactly .emf is taken as a Windows
// metafile.
bool IsEnhanced(const std::filesystem::path& path) { return path.extension() == ".emf"; }

class ConformanceFiles : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so a checkout without the data reports
  // skipped tests rather than failures.
  void SetUp() override {
    if (!std::filesystem::exists(TestData("emf"))) GTEST_SKIP() << "no test data at " << TestData("");
  }
};

TEST_F(ConformanceFiles, GoodFilesLoadWithSaneSizesAndDraw) {
  int files = 0;
  for (const std::string folder : {"emf/good", "wmf/good"}) {
    for (const auto& path : FilesIn(folder)) {
      SCOPED_TRACE(path.filename().string());
      // Counted before the early exits below, so files that are not checked for drawing still
      // count towards the total.
      ++files;
      const MetafileImage metafile = Load(ReadFile(path), IsEnhanced(path));
      EXPECT_LE(metafile.Width(), 5000);
      EXPECT_LE(metafile.Height(), 5000);
      if (metafile.Width() == 0) continue;  // a Windows metafile with neither placeable header nor window
      // Larger pictures are not scaled down, so only their top left 1200 x 1200 pixels are
      // checked.
      QImage image(std::min(metafile.Width(), 1200), std::min(metafile.Height(), 1200), QImage::Format_ARGB32);
      image.fill(kBackground);
      {
        // The painter lives in its own block so that painting has ended before the pixels are
        // read.
        QPainter painter(&image);
        metafile.Play(painter);
      }
      int drawn = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) drawn += image.pixel(x, y) != kBackground;
      }
      // This one draws above its frame (bounds from y = -517, frame from 0),
      // so nothing of it shows.
      if (path.filename() == "emf-ea__EA-test-file-001.emf") continue;
      EXPECT_GT(drawn, 0) << "nothing drawn";
    }
  }
  // An exact count, so that an emptied folder cannot pass unnoticed; it has to be updated when
  // files are added or removed.
  EXPECT_EQ(files, 26);
}

TEST_F(ConformanceFiles, KnownSizes) {
  const struct {
    const char* file;
    int width, height;
  } cases[] = {
      {"emf/good/pillow__drawing.emf", 110, 110},  // Windows renders it 82 x 164 at 72 x 144 dpi
      {"wmf/good/pillow__drawing.wmf", 110, 110},  // and this 82 x 82 at 72 dpi
      {"emf/good/libuemf__test_mm_twips_ref.emf", 1122, 794},  // an A4 landscape page
      {"emf/good/emf__test-153.emf", 286, 224},                // a frame with negative y
      {"wmf/good/libwmf__examples__sample.wmf", 302, 271},     // a box with negative origin
      {"wmf/good/libwmf__examples__p0000001.wmf", 4800, 1792},  // no placeable header
      {"wmf/good/libwmf__examples__text.wmf", 0, 0},            // no placeable header, no window
  };
  for (const auto& c : cases) {
    const std::filesystem::path path = TestData(c.file);
    const MetafileImage metafile = Load(ReadFile(path), IsEnhanced(path));
    EXPECT_EQ(metafile.Width(), c.width) << c.file;
    EXPECT_EQ(metafile.Height(), c.height) << c.file;
  }
}

// Either outcome passes: the file loads and renders, or it throws FormatError. A crash or another
// type of exception fails.
TEST_F(ConformanceFiles, QuestionableFilesLoadOrAreRefusedCleanly) {
  for (const std::string folder : {"emf/questionable", "wmf/questionable"}) {
    for (const auto& path : FilesIn(folder)) {
      SCOPED_TRACE(path.filename().string());
      try {
        const MetafileImage metafile = Load(ReadFile(path), IsEnhanced(path));
        if (metafile.Width() > 0 && metafile.Height() > 0) Render(metafile);
      } catch (const FormatError&) {
      }
    }
  }
}

TEST_F(ConformanceFiles, BadFilesAreRefused) {
  int files = 0;
  for (const std::string folder : {"emf/bad", "wmf/bad"}) {
    for (const auto& path : FilesIn(folder)) {
      ++files;
      const Bytes bytes = ReadFile(path);
      EXPECT_THROW(Load(bytes, IsEnhanced(path)), FormatError) << path.filename();
    }
  }
  EXPECT_EQ(files, 22);
}

// Share of pixels whose colours differ clearly.
double DifferentShare(const QImage& a, const QImage& b) {
  int different = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) different += !Near(a.pixel(x, y), b.pixel(x, y));
  }
  return static_cast<double>(different) / (a.width() * a.height());
}

// Windows' own rendering of a red disc with a black rim, stretched to 72 x 144
// dpi, against ours at the same size. (The Windows metafile's rendering beside
// it was fitted to what the file draws, not to its placeable box, so it is not
// comparable.)
TEST_F(ConformanceFiles, LooksLikeWindowsRendering) {
  const struct {
    const char* file;
    const char* reference;
  } cases[] = {
      {"emf/good/pillow__drawing.emf", "emf/reference/pillow__drawing_emf_ref_72_144.png"},
  };
  for (const auto& c : cases) {
    const QImage reference = QImage(QString::fromStdString(TestData(c.reference))).convertToFormat(QImage::Format_ARGB32);
    // A reference that could not be read is null, and stays null through the conversion; going on
    // would give an image without pixels to compare.
    ASSERT_FALSE(reference.isNull()) << c.reference;
    const std::filesystem::path path = TestData(c.file);
    const MetafileImage metafile = Load(ReadFile(path), IsEnhanced(path));
    QImage ours(reference.size(), QImage::Format_ARGB32);
    ours.fill(kWhite);
    {
      QPainter painter(&ours);
      // The two axes scale separately because the reference is not square: 110 x 110 becomes 82 x
      // 164, by factors of about 0.75 and 1.49.
      painter.scale(static_cast<double>(reference.width()) / metafile.Width(),
                    static_cast<double>(reference.height()) / metafile.Height());
      metafile.Play(painter);
    }
    // Edges are smoothed differently by different renderers, so a small share may differ: of 82 x
    // 164 = 13448 pixels, up to 403.
    EXPECT_LT(DifferentShare(ours, reference), 0.03) << c.file;
    // The corner lies outside the disc and the centre inside it, which ties the colours to fixed
    // places whatever the share above says.
    EXPECT_TRUE(Near(ours.pixel(0, 0), kWhite)) << c.file;
    EXPECT_TRUE(Near(ours.pixel(ours.width() / 2, ours.height() / 2), kRed)) << c.file;
  }
}

}  // namespace
