// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The built velmora-cut program run as a process on small pictures; its
// strips must be the very bytes the library writes for the same job.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "FileContents.h"
#include "MetafileWriter.h"
#include "PictureFixtures.h"
#include "TempDir.h"
#include "VelmoraCutRun.h"
#include "cli/CommandLine.h"
#include "decoding/DecodedPicture.h"
#include "picture/BorderClearing.h"
#include "picture/StripLayout.h"
#include "picture/Strips.h"

namespace {

namespace fs = std::filesystem;

// TColor holds red in its lowest byte, so 255 is pure red; the cases below give the same colour as
// "255" and "$FF".
constexpr TColor kRed = 255;

// 100 x 60 of varied colours inside a 7-pixel ring of the colour.
TBitmap FramedPicture(TColor ring) {
  // 114 is 7 + 100 + 7 and 74 is 7 + 60 + 7, so the inside covers x 7 to 106 and y 7 to 66. Varied
  // gets the outer coordinates, so the inside is not the picture saved as plain.bmp.
  return MakeBitmap(114, 74, [ring](int x, int y) {
    return x < 7 || y < 7 || x >= 107 || y >= 67 ? ring : Varied(x, y);
  });
}

// Each test gets a fresh fixture and so its own pictures. A test runs the program on them, then
// compares StripsWritten, the strips beside the picture, with LibraryStrips, which does the same
// job in this process.
class VelmoraCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library names its strips after the picture too, so it needs a folder of its own or it
    // would overwrite the strips under test.
    fs::create_directory(dir.path() / "expected");
    MakeBitmap(100, 60, Varied).SaveToFile(dir / "plain.bmp");
    FramedPicture(clWhite).SaveToFile(dir / "white-frame.bmp");
    FramedPicture(kRed).SaveToFile(dir / "red-frame.bmp");
    // Narrower than one 44-pixel strip, which gives a warning but still one strip.
    MakeBitmap(30, 20, Varied).SaveToFile(dir / "narrow.bmp");
    // Nothing but border when white is cleared, so with --clear-border this picture has to fail.
    MakeBitmap(50, 40, [](int, int) { return clWhite; }).SaveToFile(dir / "all-white.bmp");
  }

  // What the library writes for the picture, cleared with the colour text when one is given.
  std::vector<std::string> LibraryStrips(const std::string& name, std::optional<std::string> colourText = {}) {
    TPicture working;
    TPicture scratch;
    working.LoadFromFile(dir / name);
    // The colour is passed on as text, so forms such as "$FF" or "red" are read by the library
    // itself and not by the test. Clearing comes before the cut, which then works on the smaller
    // picture.
    if (colourText) picture::ClearBorder(working, scratch, *colourText);
    const std::string stem = (dir.path() / "expected" / name).string();
    // The callback does nothing: only the strip files count here, and messages are checked on the
    // program's own output.
    picture::CutIntoStrips(working, scratch, stem, [](const std::string&, const std::string&) {});
    return StripsOf(stem);
  }

  std::vector<std::string> StripsWritten(const std::string& name) { return StripsOf(dir / name); }

  TempDir dir;
};

TEST_F(VelmoraCutTest, CutsAndClearsAsTheLibraryDoes) {
  struct Case {
    std::vector<std::string> options;
    std::string picture;
    std::optional<std::string> colourText;  // the border colour the library is given, if any
    // The height shows whether the border went: 60 when cleared, 74 when kept. The count cannot
    // show it, as both 100 and 114 pixels need three strips of 44 (88 is too little, 132 enough).
    std::string line;                       // standard output after the picture's path
    std::string warning;                    // a part of standard error; empty for none
  };
  const Case cases[] = {
      {{}, "plain.bmp", {}, ": 3 strips of 44 x 60 written, cut from 100 x 60\n", ""},
      {{"--clear-border"}, "white-frame.bmp", "16777215",
       ": 3 strips of 44 x 60 written, cut from 100 x 60 (border cleared from 114 x 74)\n", ""},
      // A white border is kept when another colour is asked for.
      {{"--clear-border"}, "red-frame.bmp", "16777215", ": 3 strips of 44 x 74 written, cut from 114 x 74"
       " (no border found)\n", ""},
      {{"--clear-border", "--pick", "0,0"}, "red-frame.bmp", "255",
       ": 3 strips of 44 x 60 written, cut from 100 x 60 (border cleared from 114 x 74)\n", ""},
      // A point outside the picture picks -1, which no pixel has.
      {{"--clear-border", "--pick=500,2"}, "white-frame.bmp", "-1",
       ": 3 strips of 44 x 74 written, cut from 114 x 74 (no border found)\n", ""},
      {{"--clear-border", "--colour", "255"}, "red-frame.bmp", "255",
       ": 3 strips of 44 x 60 written, cut from 100 x 60 (border cleared from 114 x 74)\n", ""},
      {{"--clear-border", "--colour=$FF"}, "red-frame.bmp", "$FF",
       ": 3 strips of 44 x 60 written, cut from 100 x 60 (border cleared from 114 x 74)\n", ""},
      // Text that is no number means white, as in the window, and is warned of.
      {{"--clear-border", "--colour", "red"}, "white-frame.bmp", "red",
       ": 3 strips of 44 x 60 written, cut from 100 x 60 (border cleared from 114 x 74)\n",
       "velmora-cut: 'red' is not a colour number: the border colour is white (16777215)\n"},
      {{}, "narrow.bmp", {}, ": 1 strip of 44 x 20 written, cut from 30 x 20\n",
       "velmora-cut: narrow.bmp: Dieses Bild ist nicht >=44 Pixel breit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options) + " " + c.picture);
    std::vector<std::string> arguments = c.options;
    arguments.push_back(c.picture);
    // The pictures are named without a folder, so the program has to run in the temporary one; its
    // output repeats the name as given.
    const ProcessResult run = RunVelmoraCut(arguments, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, c.picture + c.line);
    if (c.warning.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    }
    const std::vector<std::string> written = StripsWritten(c.picture);
    const std::vector<std::string> expected = LibraryStrips(c.picture, c.colourText);
    // Two empty lists would compare equal, so an empty expectation must stop the test first.
    ASSERT_FALSE(expected.empty());
    // Compared inside EXPECT_TRUE so that a failure prints the two counts and not the raw bytes of
    // the strips.
    EXPECT_TRUE(written == expected) << written.size() << " strips written, " << expected.size() << " expected";
    // The framed pictures serve several cases. Strips left by one case could otherwise pass for
    // the output of the next. Numbering starts at 1.
    for (int k = 1; k <= static_cast<int>(written.size()); ++k) fs::remove(picture::StripFileName(dir / c.picture, k));
  }
}

// The good pictures stand first and last, with the four bad ones between them, so work must go on
// after each failure. One failure is enough for exit code 1.
TEST_F(VelmoraCutTest, AFailedPictureIsReportedAndTheOthersAreStillCut) {
  std::ofstream(dir / "damaged.bmp") << "BM this is no bitmap";
  std::ofstream(dir / "notes.txt") << "no picture of any kind";
  // narrow.bmp is given with its folder, and the summary line has to repeat it in that form.
  const ProcessResult run = RunVelmoraCut({"--clear-border", "plain.bmp", "damaged.bmp", "missing.bmp", "all-white.bmp",
                                 "notes.txt", dir / "narrow.bmp"},
                                dir.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "plain.bmp: 3 strips of 44 x 60 written, cut from 100 x 60 (no border found)\n" +
                         (dir / "narrow.bmp") + ": 1 strip of 44 x 20 written, cut from 30 x 20 (no border found)\n");
  // One line per failure, each naming the picture and the reason.
  for (const char* expected : {"velmora-cut: damaged.bmp: ", "velmora-cut: missing.bmp: ", "No such file",
                               "velmora-cut: all-white.bmp: ", "16777215", "velmora-cut: notes.txt: ", "unknown picture file extension \".txt\""}) {
    EXPECT_NE(run.err.find(expected), std::string::npos) << expected << " not in:\n" << run.err;
  }
  // No colour option was given, so the border colour is white, 16777215.
  EXPECT_EQ(StripsWritten("plain.bmp"), LibraryStrips("plain.bmp", "16777215"));
  EXPECT_EQ(StripsWritten("narrow.bmp").size(), 1u);
  for (const char* failed : {"damaged.bmp", "missing.bmp", "all-white.bmp", "notes.txt"}) {
    EXPECT_FALSE(fs::exists(picture::StripFileName(dir / failed, 1))) << failed;
  }
}

TEST_F(VelmoraCutTest, AStripThatCannotBeWrittenStopsThatPictureOnly) {
  // A folder where the second strip should go.
  fs::create_directory(picture::StripFileName(dir / "plain.bmp", 2));
  const ProcessResult run = RunVelmoraCut({"plain.bmp", "narrow.bmp"}, dir.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("velmora-cut: plain.bmp: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("plain.bmp.part2.bmp"), std::string::npos) << run.err;
  // The strip written before the failure stays, complete; the one after it is never begun, and the
  // picture gets no summary line.
  EXPECT_EQ(FileContent(picture::StripFileName(dir / "plain.bmp", 1)), LibraryStrips("plain.bmp")[0]);
  EXPECT_FALSE(fs::exists(picture::StripFileName(dir / "plain.bmp", 3)));
  EXPECT_EQ(run.out, "narrow.bmp: 1 strip of 44 x 20 written, cut from 30 x 20\n");
}

TEST_F(VelmoraCutTest, AMetafileGivesEmptyStripsWithAWarning) {
  // 1 inch square: 96 x 96 pixels.
  const std::vector<std::uint8_t> emf = metafile_writer::EmfWriter().Finish();
  // Binary mode keeps the bytes unchanged. The stream is a temporary, closed at the end of this
  // statement, so the file is complete before the program starts.
  std::ofstream(dir / "drawing.emf", std::ios::binary)
      .write(reinterpret_cast<const char*>(emf.data()), static_cast<std::streamsize>(emf.size()));
  const ProcessResult run = RunVelmoraCut({"--quiet", "drawing.emf"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // --quiet drops the summary line but not the warning, and a warning leaves the exit code at 0.
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("velmora-cut: drawing.emf: a metafile has no pixels to cut"), std::string::npos) << run.err;
  // 96 pixels need three strips: two cover 88 and the third the last 8.
  EXPECT_EQ(StripsWritten("drawing.emf"), std::vector<std::string>(3, ""));
}

// A strip file may not pass the 4 GiB a BMP's size field holds, whatever
// gives the rows: the file's own (a BMP header over a sparse file), a
// decoder's (a PNG header over the start of its rows) or the window's
// loader (a metafile). Refused before anything is written.
TEST_F(VelmoraCutTest, StripsPastFourGibibytesAreRefusedWhateverTheSource) {
  const auto save = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  // 21846 x 65536 at 24 bits: rows of 65540 bytes, 4295229494 bytes in all, none of them stored.
  {
    std::vector<std::uint8_t> bmp = {'B', 'M'};
    for (const std::uint32_t field : {0u, 0u, 54u, 40u, 21846u, 65536u}) metafile_writer::Put32(bmp, field);
    metafile_writer::Put16(bmp, 1);   // planes
    metafile_writer::Put16(bmp, 24);  // bits
    for (int i = 0; i < 6; ++i) metafile_writer::Put32(bmp, 0);
    save("wide.bmp", bmp);
    fs::resize_file(dir / "wide.bmp", 54 + std::uintmax_t{65540} * 65536);
  }
  // 1000 x 1500000 at 24 bits.
  {
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto chunk = [&](const char* type, std::vector<std::uint8_t> data) {
      std::vector<std::uint8_t> body(type, type + 4);
      body.insert(body.end(), data.begin(), data.end());
      std::uint32_t crc = 0xFFFFFFFFu;
      for (const std::uint8_t byte : body) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
      }
      const auto be32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(v >> shift));
      };
      be32(static_cast<std::uint32_t>(data.size()));
      png.insert(png.end(), body.begin(), body.end());
      be32(crc ^ 0xFFFFFFFFu);
    };
    chunk("IHDR", {0, 0, 0x03, 0xE8, 0, 0x16, 0xE3, 0x60, 8, 2, 0, 0, 0});
    chunk("IDAT", {0x78, 0x9c, 0x63, 0x60, 0x18, 0x05, 0x00});  // the start of rows of zeros
    chunk("IEND", {});
    save("tall.png", png);
  }
  // 1058333 hundredths of a millimetre: 40000 pixels a side.
  save("large.emf", metafile_writer::EmfWriter(1058333, 1058333).Finish());
  struct Case {
    const char* picture;
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {"wide.bmp", {"-w", "21846"}, "strips of 21846 x 65536 pixels would be larger than the 4 GiB a BMP file can hold"},
      {"tall.png", {"-w", "1000"}, "strips of 1000 x 1500000 pixels would be larger than the 4 GiB a BMP file can hold"},
      {"large.emf", {"-w", "40000"}, "strips of 40000 x 40000 pixels would be larger than the 4 GiB a BMP file can hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.picture);
    std::vector<std::string> arguments = c.options;
    arguments.push_back(c.picture);
    const ProcessResult run = RunVelmoraCut(arguments, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(std::string("velmora-cut: ") + c.picture + ": " + c.message + "\n"), std::string::npos)
        << run.err;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().find(c.picture + std::string(".")), std::string::npos)
          << entry.path();
    }
  }
}

// The strips each picture is claimed before the batch are counted from its
// headers alone: for every picture of the public test files that velmora-cut
// cuts, that count is the strips its cut writes. Strips a pixel wide make
// the count the width plus one, so that a width one pixel off shows.
TEST_F(VelmoraCutTest, EveryTestPictureGetsTheStripsItsHeadersCount) {
  if (!fs::exists(VELMORA_TESTDATA)) GTEST_SKIP() << "no test files at " << VELMORA_TESTDATA;
  std::vector<std::string> pictures;
  for (const auto& entry : fs::recursive_directory_iterator(fs::canonical(VELMORA_TESTDATA))) {
    const std::string extension = PictureExtension(entry.path().string());
    for (const char* cut : {"bmp", "ico", "emf", "wmf", "png", "jpg"}) {
      if (entry.is_regular_file() && extension == cut) pictures.push_back(entry.path().string());
    }
  }
  std::sort(pictures.begin(), pictures.end());
  std::vector<std::string> arguments = {"--json", "-w", "1", "-o", "cut"};
  arguments.insert(arguments.end(), pictures.begin(), pictures.end());
  fs::create_directory(dir.path() / "cut");
  const ProcessResult run = RunVelmoraCut(arguments, dir.path());
  ASSERT_LE(run.exitCode, 1) << run.err;
  int compared = 0;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
    const std::string path = report["path"].toString().toStdString();
    SCOPED_TRACE(path);
    if (!report["error"].isNull()) continue;  // not cut: nothing to count
    std::optional<int> width;
    if (IsPictureFileName(path)) {
      width = TPicture::WidthFromHeaders(path);
      ASSERT_TRUE(width) << "its headers do not give its width";
    } else {
      width = decoding::DecodedPicture::Open(path)->Width();
    }
    EXPECT_EQ(picture::StripLayout::CountStrips(*width, 1, 0, picture::LastStrip::kPad), report["strips"].toInt());
    ++compared;
  }
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), static_cast<long>(pictures.size()));
  // Most are good files; the count is a check that the batch ran at all.
  EXPECT_GT(compared, static_cast<int>(pictures.size()) / 2);
}

TEST_F(VelmoraCutTest, UsageErrorsExitWithTwoAndWriteNothing) {
  const std::vector<std::string> cases[] = {
      {},
      {"--bogus", "plain.bmp"},
      {"--pick", "0,0", "plain.bmp"},
      {"--clear-border", "--pick", "zero", "plain.bmp"},
      {"-x", "plain.bmp"},
      {"plain.bmp", "--width"},
      {"--last", "half", "plain.bmp"},
      {"--overlap", "44", "plain.bmp"},
      {"--name", "{x}.bmp", "plain.bmp"},
      {"--name", "{/}{n", "plain.bmp"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const ProcessResult run = RunVelmoraCut(arguments, dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("velmora-cut: ")) << run.err;
    EXPECT_NE(run.err.find("Try 'velmora-cut --help' for more information.\n"), std::string::npos) << run.err;
    // Our one line and the hint, nothing of getopt's own.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_FALSE(fs::exists(picture::StripFileName(dir / "plain.bmp", 1)));
  }
}

TEST_F(VelmoraCutTest, HelpAndVersionGoToStandardOutput) {
  const ProcessResult help = RunVelmoraCut({"--help"}, dir.path());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, cli::HelpText());
  EXPECT_EQ(help.err, "");
  const ProcessResult version = RunVelmoraCut({"-V"}, dir.path());
  EXPECT_EQ(version.exitCode, 0);
  // Only the start is compared, so a new version number does not break the test.
  EXPECT_TRUE(version.out.starts_with("velmora-cut (Velmora) ")) << version.out;
}

// Without the double dash, -q.bmp would be read as options. The file is a copy of plain.bmp, so
// that picture's strips serve as the expectation.
TEST_F(VelmoraCutTest, APictureNamedLikeAnOptionFollowsDoubleDash) {
  fs::copy_file(dir / "plain.bmp", dir / "-q.bmp");
  const ProcessResult run = RunVelmoraCut({"--", "-q.bmp"}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "-q.bmp: 3 strips of 44 x 60 written, cut from 100 x 60\n");
  EXPECT_EQ(StripsWritten("-q.bmp"), LibraryStrips("plain.bmp"));
}

}  // namespace

namespace {

TEST_F(VelmoraCutTest, NamesWithLineBreaksAreQuotedOnOneLine) {
  fs::copy_file(dir / "plain.bmp", dir / "a\nb.bmp");
  const ProcessResult run = RunVelmoraCut({"a\nb.bmp", "c\nd.bmp"}, dir.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "'a'$'\\n''b.bmp': 3 strips of 44 x 60 written, cut from 100 x 60\n");
  EXPECT_EQ(run.err, "velmora-cut: 'c'$'\\n''d.bmp': Cannot open file 'c'$'\\n''d.bmp': No such file or directory\n");
  EXPECT_EQ(StripsWritten("a\nb.bmp"), LibraryStrips("plain.bmp"));
}

}  // namespace
