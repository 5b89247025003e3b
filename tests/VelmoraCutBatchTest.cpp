// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora-cut's batch options, run as a process: strip width, output folder,
// strips of an earlier cut, and pictures cut in parallel.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "FileContents.h"
#include "PictureFixtures.h"
#include "TempDir.h"
#include "VelmoraCutRun.h"
#include "picture/BorderClearing.h"
#include "picture/Strips.h"

namespace {

namespace fs = std::filesystem;

// An 8-bit RLE BMP of width x height, each row runs of 5 pixels of varying
// palette colours: a file the cut loads whole instead of reading by rows.
std::string Rle8Bmp(int width, int height) {
  // Each run is two bytes, a length and a palette index, as RLE8 stores them. A row of 103 columns
  // takes 21 runs: twenty of 5 pixels and, from x = 100, one of min(5, 3) = 3, so no run passes
  // the row's end.
  std::string pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; x += 5) {
      pixels += static_cast<char>(std::min(5, width - x));
      // The index moves on by one with each run and each row, so neighbouring runs and rows differ
      // in colour, and the modulo keeps it within the 16 palette entries written below.
      pixels += static_cast<char>((x / 5 + y) % 16);
    }
    // The length is given because the literal begins with a zero byte: read as a C string it would
    // be empty and the marker would be lost.
    pixels += std::string("\0\0", 2);  // end of row
  }
  pixels += std::string("\0\1", 2);  // end of picture
  std::string palette;
  // Entries are blue, green, red and a zero byte. At i = 15 they are 240, 120 and 75, so no
  // component leaves the range of a byte.
  for (int i = 0; i < 16; ++i) palette += {static_cast<char>(i * 16), static_cast<char>(255 - i * 9), static_cast<char>(i * 5), 0};
  // Writes the value low byte first. From the fifth byte on it writes zeros instead of shifting,
  // since shifting a 32-bit value by 32 or more is undefined; le(0, 16) relies on this.
  const auto le = [](std::uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(i < 4 ? value >> (8 * i) : 0);
    return out;
  };
  // The pixels start after the 14-byte file header, the 40-byte info header and the palette's 64
  // bytes, at 118.
  const auto offset = static_cast<std::uint32_t>(14 + 40 + palette.size());
  // The positive height means rows run from the bottom up, and the compression value 1 marks RLE8.
  // For 103 x 9 a row takes 21 * 2 + 2 = 44 bytes, so the pixels take 9 * 44 + 2 = 398 and the
  // file 516.
  return "BM" + le(offset + static_cast<std::uint32_t>(pixels.size()), 4) + le(0, 4) + le(offset, 4) + le(40, 4) +
         le(static_cast<std::uint32_t>(width), 4) + le(static_cast<std::uint32_t>(height), 4) + le(1, 2) + le(8, 2) +
         le(1, 4) + le(static_cast<std::uint32_t>(pixels.size()), 4) + le(0, 16) + palette + pixels;
}

// A name such as "p3.bmp", built by appending: GCC 12 at -O3 wrongly warns
// that a literal put before a temporary string may overlap it (GCC bug 105329).
std::string Numbered(const char* stem, int i, const char* suffix) {
  std::string name = stem;
  name += std::to_string(i);
  name += suffix;
  return name;
}

// Gives each test a fresh folder with three pictures, used as the current folder of the processes
// run, so arguments and messages carry names relative to it. Expected strips come from calling the
// library directly on the same picture, which makes these tests compare the program with the
// library rather than with stored files.
class VelmoraCutBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // LibraryStrips writes its strips in here, away from those of the process under test, so the
    // folder must exist before its first call.
    fs::create_directory(dir.path() / "expected");
    MakeBitmap(100, 60, Varied).SaveToFile(dir / "plain.bmp");
    // At 30 columns this one is narrower than the default strip of 44, so a default cut of it
    // gives the warning.
    MakeBitmap(30, 20, Varied).SaveToFile(dir / "narrow.bmp");
    std::ofstream(dir / "rle.bmp", std::ios::binary) << Rle8Bmp(103, 9);
  }

  // What the library writes for the picture with strips of that width.
  std::vector<std::string> LibraryStrips(const std::string& name, int stripWidth) {
    // Loads the picture from the test's folder but names the strips below "expected", so strips
    // that a run left beside the picture are neither read nor replaced. The name must be a plain
    // file name, as no further folders are made there.
    TPicture working;
    TPicture scratch;
    working.LoadFromFile(dir / name);
    const std::string stem = (dir.path() / "expected" / name).string();
    picture::CutSettings settings;
    settings.stripWidth = stripWidth;
    // The warning is dropped here: the tests check warnings on the process's error output instead.
    picture::CutIntoStrips(working, scratch, stem, [](const std::string&, const std::string&) {}, settings);
    std::vector<std::string> strips = StripsOf(stem);
    // The contents are already in memory, so the files can go. A later call for the same picture
    // with wider strips writes fewer of them, as 4 at width 30 and 3 at width 50 for plain.bmp,
    // and must not find the fourth.
    for (int k = 1; k <= static_cast<int>(strips.size()); ++k) fs::remove(picture::StripFileName(stem, k));
    return strips;
  }

  void RemoveStrips(const std::string& stem) {
    // Stops at the first number without a file, so strips past a gap stay; tests that leave gaps
    // clean up by number instead.
    for (int k = 1; fs::exists(picture::StripFileName(stem, k)); ++k) fs::remove(picture::StripFileName(stem, k));
  }

  TempDir dir;
};

// Uncompressed pictures and the RLE one go through the same checks, with the width option in its
// short, joined, long, abbreviated and combined spellings.
TEST_F(VelmoraCutBatchTest, WidthCutsStripsOfThatWidthOnBothPaths) {
  struct Case {
    std::vector<std::string> options;
    std::string picture;
    int stripWidth;
    std::string line;
    std::string warning;
  };
  // A picture gives width / N + 1 strips in whole numbers: 100 / 30 + 1 = 4, and 100 / 50 + 1 = 3
  // even though 50 divides 100. When the picture is narrower than N, as 30 against 45, the one
  // strip comes with a warning, but the cut still succeeds.
  const Case cases[] = {
      {{"-w", "30"}, "plain.bmp", 30, ": 4 strips of 30 x 60 written, cut from 100 x 60\n", ""},
      {{"--width=1"}, "narrow.bmp", 1, ": 31 strips of 1 x 20 written, cut from 30 x 20\n", ""},
      {{"-w50"}, "plain.bmp", 50, ": 3 strips of 50 x 60 written, cut from 100 x 60\n", ""},
      {{"--wid", "45"}, "narrow.bmp", 45, ": 1 strip of 45 x 20 written, cut from 30 x 20\n",
       "velmora-cut: narrow.bmp: Dieses Bild ist nicht >=45 Pixel breit\n"},
      {{"-qw", "7"}, "rle.bmp", 7, "", ""},
      {{"-w", "200"}, "rle.bmp", 200, ": 1 strip of 200 x 9 written, cut from 103 x 9\n",
       "velmora-cut: rle.bmp: Dieses Bild ist nicht >=200 Pixel breit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options) + " " + c.picture);
    std::vector<std::string> arguments = c.options;
    arguments.push_back(c.picture);
    const ProcessResult run = RunVelmoraCut(arguments, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // With -q the expected line is empty, and then the output must be wholly empty, without even
    // the picture's name.
    EXPECT_EQ(run.out, c.line.empty() ? "" : c.picture + c.line);
    EXPECT_EQ(run.err, c.warning);
    const std::vector<std::string> written = StripsOf(dir / c.picture);
    // Compared inside EXPECT_TRUE so that a failure prints the number of strips and not the bytes
    // of the BMP files.
    EXPECT_TRUE(written == LibraryStrips(c.picture, c.stripWidth)) << written.size() << " strips written";
    // plain.bmp is cut to 4 strips and later to 3; the fourth, if left, would be reported as an
    // older strip and upset the expected error output.
    RemoveStrips(dir / c.picture);
  }
}

// Each picture keeps its folders below the output folder, as cp --parents
// copies it, so pictures of one file name never share strips; a picture given
// by its bare name goes straight into it, and one whose path climbs out with
// ".." is refused alone.
TEST_F(VelmoraCutBatchTest, OutputDirKeepsThePicturesFolders) {
  fs::create_directories(dir.path() / "out");
  fs::create_directories(dir.path() / "x/deep");
  fs::create_directories(dir.path() / "y");
  fs::copy_file(dir / "narrow.bmp", dir / "x/deep/plain.bmp");
  fs::copy_file(dir / "narrow.bmp", dir / "y/plain.bmp");
  // This file has the name of the folder that blocked/plain.bmp needs below out, so that picture
  // fails while the others go on.
  std::ofstream(dir / "out/blocked") << "a file where a folder would go";
  fs::create_directories(dir.path() / "blocked");
  fs::copy_file(dir / "narrow.bmp", dir / "blocked/plain.bmp");
  const std::string absolute = dir / "y/plain.bmp";
  // plain.bmp, reached from outside the current folder.
  const std::string climbing = "x/../../" + dir.path().filename().string() + "/plain.bmp";
  // umask can only be read by setting it, so the second call puts the old value back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);

  // Of the seven pictures, four are cut and three refused or failed, for three different reasons.
  // The copies of narrow.bmp are exactly 30 wide, not less than the width asked for, so they give
  // 30 / 30 + 1 = 2 strips and no warning.
  const ProcessResult run = RunVelmoraCut(
      {"-q", "-w", "30", "-o", "out", "plain.bmp", "./x/./deep/plain.bmp", "y/plain.bmp", absolute, climbing,
       "blocked/plain.bmp", "missing/plain.bmp"},
      dir.path());
  EXPECT_EQ(run.exitCode, 1);
  // The whole error output is compared, so the messages must also come in the order of the
  // arguments, and the four pictures that are cut must add nothing to it.
  EXPECT_EQ(run.err,
            "velmora-cut: " + climbing + ": not cut: its path climbs out of the current folder with \"..\", and its "
            "strips, which go below out at that path, would climb out of out with it; name the picture from a folder "
            "it is in\n"
            "velmora-cut: blocked/plain.bmp: Cannot create folder \"out/blocked\": Not a directory\n"
            "velmora-cut: missing/plain.bmp: Cannot open file \"missing/plain.bmp\": No such file or directory\n");
  const std::vector<std::string> plain = LibraryStrips("plain.bmp", 30);
  const std::vector<std::string> narrow = LibraryStrips("narrow.bmp", 30);
  EXPECT_EQ(StripsOf(dir / "out/plain.bmp"), plain);
  // The "." parts of ./x/./deep vanish from the output path, and an absolute path goes below out
  // without its root, so the same picture given both ways gets two separate sets of strips.
  for (const std::string& stem : {dir / "out/x/deep/plain.bmp", dir / "out/y/plain.bmp",
                                  (dir.path() / "out" / fs::path(absolute).relative_path()).string()}) {
    EXPECT_EQ(StripsOf(stem), narrow) << stem;
  }
  // Folders made on the way get the usual permissions under the user's mask: with 022 that is 755.
  EXPECT_EQ(fs::status(dir.path() / "out/x").permissions(), fs::perms::all & ~static_cast<fs::perms>(mask));
  // A picture that cannot be opened must not leave an empty folder behind.
  EXPECT_FALSE(fs::exists(dir.path() / "out/missing"));
  // With an output folder, nothing may be written beside the pictures themselves.
  EXPECT_FALSE(fs::exists(picture::StripFileName(dir / "plain.bmp", 1)));
  EXPECT_FALSE(fs::exists(picture::StripFileName(dir / "y/plain.bmp", 1)));
}

// Unlike a picture that fails, which costs only itself and gives status 1, these errors concern
// the batch as a whole: status 2, and not even the pictures without a fault are cut.
TEST_F(VelmoraCutBatchTest, OutputDirErrorsStopTheBatchBeforeAnythingIsCut) {
  std::ofstream(dir / "file") << "not a folder";
  fs::create_directories(dir.path() / "out");
  fs::create_directories(dir.path() / "sub");
  fs::copy_file(dir / "plain.bmp", dir / "sub/plain.bmp");
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Clashes are found by where the strips would go, not by the spelling of the argument: plain.bmp
  // and ./plain.bmp meet, while sub/plain.bmp keeps its folder and does not. sub/../sub never
  // leaves the current folder, so it is folded rather than refused. The last case has no output
  // folder and shows that the check applies there too.
  const Case cases[] = {
      {{"-o", "missing", "plain.bmp"}, "velmora-cut: output folder missing: No such file or directory\n"},
      {{"-o", "file", "plain.bmp"}, "velmora-cut: output folder file: Not a directory\n"},
      {{"-o", "out", "narrow.bmp", "plain.bmp", "sub/plain.bmp", "./plain.bmp"},
       "velmora-cut: plain.bmp and ./plain.bmp would both write their strips as out/plain.bmp.part1.bmp and on\n"},
      {{"-o", "out", "plain.bmp", "plain.bmp"},
       "velmora-cut: plain.bmp and plain.bmp would both write their strips as out/plain.bmp.part1.bmp and on\n"},
      {{"--output-dir=out/", "sub/plain.bmp", "narrow.bmp", "sub/../sub/plain.bmp"},
       "velmora-cut: sub/plain.bmp and sub/../sub/plain.bmp would both write their strips as out/sub/plain.bmp.part1.bmp and on\n"},
      {{"narrow.bmp", "./sub/plain.bmp", "sub//plain.bmp"},
       "velmora-cut: ./sub/plain.bmp and sub//plain.bmp would both write their strips as ./sub/plain.bmp.part1.bmp and on\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const ProcessResult run = RunVelmoraCut(c.arguments, dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error);
    // Strips are looked for in the output folder and beside the pictures. Looking for strip 1 is
    // enough, as a cut names its strips in order. As no case may write anything, no clean-up is
    // needed between them.
    for (const char* stem : {"out/narrow.bmp", "out/plain.bmp", "plain.bmp", "missing/plain.bmp", "narrow.bmp",
                             "out/sub/plain.bmp", "sub/plain.bmp"}) {
      EXPECT_FALSE(fs::exists(picture::StripFileName(dir / stem, 1))) << stem;
    }
  }
}

// The new cut writes 100 / 44 + 1 = 3 strips, so the search for older ones begins at 4 and ends at
// the first number that is not a strip file.
TEST_F(VelmoraCutBatchTest, OlderStripsPastTheNewOnesAreWarnedOfOrRemoved) {
  struct Case {
    const char* what;
    std::vector<int> older;  // strips of plain.bmp there before the cut, which writes 1 to 3
    bool folderAt4;
    bool remove;
    std::string warning;
    std::vector<int> left;  // older strips that must still be there after
  };
  const std::vector<std::string> expected = LibraryStrips("plain.bmp", 44);
  // In the third case strip 2 is simply replaced, 4 and 5 are removed, and the missing 6 ends the
  // search, so 7 stays. With only 5 and 6 there, the search ends at 4 and neither warns nor
  // removes. A folder at 4 ends it in the same way, which keeps 5.
  const Case cases[] = {
      {"two after", {4, 5}, false, false,
       "velmora-cut: plain.bmp: 2 older strips remain: plain.bmp.part4.bmp to plain.bmp.part5.bmp\n", {4, 5}},
      {"one after", {4}, false, false, "velmora-cut: plain.bmp: 1 older strip remains: plain.bmp.part4.bmp\n", {4}},
      {"removed, not past a gap", {2, 4, 5, 7}, false, true, "", {7}},
      {"past a gap only", {5, 6}, false, false, "", {5, 6}},
      {"a folder is no strip", {5}, true, true, "", {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const int k : c.older) std::ofstream(picture::StripFileName(dir / "plain.bmp", k)) << "old";
    if (c.folderAt4) fs::create_directory(picture::StripFileName(dir / "plain.bmp", 4));
    std::vector<std::string> arguments = {"-q", "plain.bmp"};
    if (c.remove) arguments.push_back("--remove-stale");
    const ProcessResult run = RunVelmoraCut(arguments, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, c.warning);
    for (int k = 4; k <= 8; ++k) {
      const std::string name = picture::StripFileName(dir / "plain.bmp", k);
      const bool kept = std::find(c.left.begin(), c.left.end(), k) != c.left.end();
      if (kept) {
        // Older strips hold the text "old", which no BMP written by a cut could equal, so this
        // also shows that the file was not rewritten.
        EXPECT_EQ(FileContent(name), "old") << k;
      } else if (!(c.folderAt4 && k == 4)) {
        EXPECT_FALSE(fs::exists(name)) << k;
      }
    }
    // Strips 1 to 3 must be the new ones even where an older file had the name.
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(FileContent(picture::StripFileName(dir / "plain.bmp", k)), expected[k - 1]) << k;
    // Goes through the numbers instead of calling RemoveStrips, because the cases leave gaps, and
    // uses remove_all so that the folder at 4 goes as well.
    for (int k = 1; k <= 8; ++k) fs::remove_all(picture::StripFileName(dir / "plain.bmp", k));
  }
}

// A picture of the batch that is also a strip of another, whatever name it is
// given by, is neither replaced nor removed by that other's cut: the other is
// left uncut, and the picture is cut itself.
TEST_F(VelmoraCutBatchTest, APictureThatIsAnothersStripIsNeitherReplacedNorRemoved) {
  MakeBitmap(300, 40, Varied).SaveToFile(dir / "a.bmp");  // 7 strips
  struct Case {
    const char* what;
    std::string mine;  // the user's own picture, at a name of a.bmp's strips
    std::vector<std::string> arguments;
    std::string given;  // its name among the arguments
  };
  const Case cases[] = {
      {"one at a time", "a.bmp.part1.bmp", {"-j", "1", "a.bmp", "a.bmp.part1.bmp"}, "a.bmp.part1.bmp"},
      {"the picture first", "a.bmp.part1.bmp", {"-j", "1", "a.bmp.part1.bmp", "a.bmp"}, "a.bmp.part1.bmp"},
      {"two at once", "a.bmp.part1.bmp", {"-j", "2", "a.bmp", "./a.bmp.part1.bmp"}, "./a.bmp.part1.bmp"},
      {"through a link", "a.bmp.part2.bmp", {"-j", "1", "a.bmp", "mine.bmp"}, "mine.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MakeBitmap(600, 30, [](int x, int y) { return Varied(y, x); }).SaveToFile(dir / c.mine);
    if (c.given == "mine.bmp") fs::create_symlink(c.mine, dir / "mine.bmp");
    const std::optional<std::string> before = FileContent(dir / c.mine);
    const std::vector<std::string> expected = LibraryStrips(c.mine, 44);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("-q");

    const ProcessResult run = RunVelmoraCut(arguments, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "velmora-cut: a.bmp: not cut: its strips would replace " + c.given +
                           ", a picture of this batch, which is its strip " + c.mine + "\n");
    EXPECT_EQ(FileContent(dir / c.mine), before);
    EXPECT_TRUE(StripsOf(dir / c.given) == expected);
    for (int k = 1; k <= 8; ++k) {
      const std::string strip = picture::StripFileName(dir / "a.bmp", k);
      if (strip != dir / c.mine) {
        EXPECT_FALSE(fs::exists(strip)) << k;
      }
    }
    RemoveStrips(dir / c.given);
    fs::remove(dir / c.mine);
    fs::remove(dir / "mine.bmp");
  }
}

// Strips 1 and 2 can be written and 3 cannot. Older strips may only be removed, or spoken of,
// after a complete cut, since until then strip 4 is not known to be left over.
TEST_F(VelmoraCutBatchTest, OlderStripsStayWhenTheCutFails) {
  fs::create_directory(picture::StripFileName(dir / "plain.bmp", 3));  // strip 3 cannot be written
  std::ofstream(picture::StripFileName(dir / "plain.bmp", 4)) << "old";
  const ProcessResult run = RunVelmoraCut({"--remove-stale", "plain.bmp"}, dir.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(FileContent(picture::StripFileName(dir / "plain.bmp", 4)), "old");
  EXPECT_EQ(run.err.find("older"), std::string::npos) << run.err;
}

// Pictures cut at once share the batch's threads: each replaces its own older
// strips, and one that fails midway stops only itself, at its failing strip,
// whatever the others do meanwhile.
TEST_F(VelmoraCutBatchTest, APictureThatFailsMidwayStopsOnlyItselfAmongOthersReplacingTheirStrips) {
  constexpr int kPictures = 6;
  constexpr int kFailing = 2;  // its strip 3 cannot be written
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> expected;
  for (int i = 0; i < kPictures; ++i) {
    names.push_back(Numbered("p", i, ".bmp"));
    MakeBitmap(150 + 40 * i, 30 + i, Varied).SaveToFile(dir / names.back());
    expected.push_back(LibraryStrips(names.back(), 44));
  }
  const std::string failing = (dir.path() / names[kFailing]).string();
  for (const std::vector<std::string>& jobs : std::vector<std::vector<std::string>>{{"-j1"}, {"-j2"}, {"-j", "4"}, {}}) {
    SCOPED_TRACE(testing::PrintToString(jobs));
    for (int i = 0; i < kPictures; ++i) {
      for (int k = 1; k <= static_cast<int>(expected[i].size()); ++k) {
        std::ofstream(picture::StripFileName(dir / names[i], k)) << "old";
      }
    }
    fs::remove(picture::StripFileName(failing, 3));
    fs::create_directory(picture::StripFileName(failing, 3));
    std::vector<std::string> arguments = jobs;
    arguments.insert(arguments.end(), names.begin(), names.end());
    const ProcessResult run = RunVelmoraCut(arguments, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "velmora-cut: " + names[kFailing] + ": Cannot create file \"" + names[kFailing] +
                           ".part3.bmp\": Is a directory\n");
    for (int i = 0; i < kPictures; ++i) {
      if (i != kFailing) {
        EXPECT_TRUE(StripsOf(dir / names[i]) == expected[i]) << names[i];
      }
    }
    for (int k = 1; k <= 2; ++k) {
      EXPECT_EQ(FileContent(picture::StripFileName(failing, k)), expected[kFailing][k - 1]) << "strip " << k;
    }
    for (int k = 4; k <= static_cast<int>(expected[kFailing].size()); ++k) {
      EXPECT_EQ(FileContent(picture::StripFileName(failing, k)), "old") << "strip " << k;
    }
    fs::remove(picture::StripFileName(failing, 3));
  }
}

// Lines and messages come in the order of the pictures whatever finishes
// first: a big picture first, failures and warnings between small ones.
TEST_F(VelmoraCutBatchTest, JobsKeepTheOrderOfThePictures) {
  MakeBitmap(3000, 1000, Varied).SaveToFile(dir / "big.bmp");
  std::vector<std::string> pictures = {"big.bmp", "missing.bmp", "narrow.bmp", "rle.bmp", "plain.bmp"};
  for (int i = 0; i < 6; ++i) {
    fs::copy_file(dir / "narrow.bmp", dir / Numbered("n", i, ".bmp"));
    pictures.push_back(Numbered("n", i, ".bmp"));
  }
  pictures.push_back("missing2.bmp");
  std::string expectedOut = "big.bmp: 69 strips of 44 x 1000 written, cut from 3000 x 1000\n"
                            "narrow.bmp: 1 strip of 44 x 20 written, cut from 30 x 20\n"
                            "rle.bmp: 3 strips of 44 x 9 written, cut from 103 x 9\n"
                            "plain.bmp: 3 strips of 44 x 60 written, cut from 100 x 60\n";
  std::string expectedErr = "velmora-cut: missing.bmp: Cannot open file \"missing.bmp\": No such file or directory\n"
                            "velmora-cut: narrow.bmp: Dieses Bild ist nicht >=44 Pixel breit\n";
  for (int i = 0; i < 6; ++i) {
    const std::string name = Numbered("n", i, ".bmp");
    expectedOut += name + ": 1 strip of 44 x 20 written, cut from 30 x 20\n";
    expectedErr += "velmora-cut: " + name + ": Dieses Bild ist nicht >=44 Pixel breit\n";
  }
  expectedErr += "velmora-cut: missing2.bmp: Cannot open file \"missing2.bmp\": No such file or directory\n";
  for (const std::vector<std::string>& jobs : std::vector<std::vector<std::string>>{{"-j1"}, {"--jobs", "4"}, {"-j", "12"}, {}}) {
    SCOPED_TRACE(testing::PrintToString(jobs));
    std::vector<std::string> arguments = jobs;
    arguments.insert(arguments.end(), pictures.begin(), pictures.end());
    const ProcessResult run = RunVelmoraCut(arguments, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, expectedOut);
    EXPECT_EQ(run.err, expectedErr);
    EXPECT_EQ(StripsOf(dir / "plain.bmp"), LibraryStrips("plain.bmp", 44));
    EXPECT_EQ(StripsOf(dir / "big.bmp").size(), 69u);
    RemoveStrips(dir / "big.bmp");
  }
  // All cut: status 0 under jobs too.
  EXPECT_EQ(RunVelmoraCut({"-j", "3", "-q", "plain.bmp", "n1.bmp", "rle.bmp"}, dir.path()).exitCode, 0);
}

// Covers widths of 0 and 65537, text that is no number, job counts of 0 and below, an empty folder
// name and an option without its value. Each must end with status 2 and the hint to the help,
// before plain.bmp is cut.
TEST_F(VelmoraCutBatchTest, BatchOptionErrorsAreUsageErrors) {
  const std::vector<std::string> cases[] = {
      {"-w", "0", "plain.bmp"},  {"--width", "65537", "plain.bmp"}, {"-w", "x", "plain.bmp"},
      {"-j", "0", "plain.bmp"},  {"--jobs=-2", "plain.bmp"},        {"-o", "", "plain.bmp"},
      {"plain.bmp", "-w"},       {"--j", "plain.bmp"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const ProcessResult run = RunVelmoraCut(arguments, dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("Try 'velmora-cut --help'"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(picture::StripFileName(dir / "plain.bmp", 1)));
  }
}

// Sends the signal to a started cut once its strip k has its name; false
// when that takes more than a minute. After SIGSTOP, returns once every
// thread of the cut has stopped, so that no strip takes its name after.
bool SignalAtStrip(const StartedCut& cut, const std::string& stem, int k, int signal) {
  // A steady clock keeps the limit at one minute even if the system's time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!fs::exists(picture::StripFileName(stem, k))) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    usleep(500);
  }
  if (kill(cut.pid, signal) != 0) return false;
  int status = 0;
  // WUNTRACED makes waitpid return when the child stops and not only when it ends. If the cut has
  // already ended, WIFSTOPPED is false and so is the result. For other signals nothing is waited
  // for here, and the caller still has to collect the process.
  return signal != SIGSTOP || (waitpid(cut.pid, &status, WUNTRACED) == cut.pid && WIFSTOPPED(status));
}

// A cut holds its strips from start to end: a second cut of them, in another
// process, leaves them alone and says so, --remove-stale too; one killed
// midway holds nothing.
TEST(VelmoraCutLockTest, ASecondCutOfTheSameStripsLeavesThemToTheFirst) {
  TempDir dir;
  fs::create_directory(dir.path() / "expected");
  // Strips one pixel wide make 20001 files of this small picture, which leaves time to stop the
  // cut while it is running.
  MakeBitmap(20000, 3, Varied).SaveToFile(dir / "p.bmp");
  ASSERT_EQ(RunVelmoraCut({"-q", "-w", "1", "-o", "expected", "p.bmp"}, dir.path()).exitCode, 0);
  const std::vector<std::string> expected = StripsOf((dir.path() / "expected/p.bmp").string());
  ASSERT_EQ(expected.size(), 20001u);
  const std::string stem = dir / "p.bmp";
  const std::string lockFile = dir / ".p.bmp.velmora-lock";

  const StartedCut first = StartVelmoraCut({"-q", "-w", "1", "p.bmp"}, dir.path(), "first");
  // A stopped process still holds its lock, so both second cuts meet a running one however fast
  // they are.
  ASSERT_TRUE(SignalAtStrip(first, stem, 50, SIGSTOP));
  // Guards the test itself: if the last strip were there, the first cut could have finished and
  // the checks below would prove nothing.
  ASSERT_FALSE(fs::exists(picture::StripFileName(stem, 20001))) << "the first cut ended before it was stopped";
  const std::vector<std::string> before = StripsOf(stem);
  // The first of these would write 20000 / 10000 + 1 = 3 strips and remove those from 4 on,
  // damaging the first cut's work; the other asks for the same strips under another spelling of
  // the path.
  for (const std::vector<std::string>& second :
       {std::vector<std::string>{"--remove-stale", "-w", "10000", "p.bmp"}, {"-w", "1", "./p.bmp"}}) {
    SCOPED_TRACE(testing::PrintToString(second));
    const ProcessResult run = RunVelmoraCut(second, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("p.bmp.part1.bmp\" and on: another cut of these strips is running"), std::string::npos)
        << run.err;
    EXPECT_TRUE(StripsOf(stem) == before) << StripsOf(stem).size() << " strips, " << before.size() << " before";
  }
  // Needed before waiting for the end, as a stopped process would never reach it.
  kill(first.pid, SIGCONT);
  const ProcessResult done = FinishVelmoraCut(first);
  EXPECT_EQ(done.exitCode, 0) << done.err;
  // The first cut must finish as if nothing had happened, its strips equal to those of an
  // undisturbed run, and take its lock file away with it.
  EXPECT_TRUE(StripsOf(stem) == expected);
  EXPECT_FALSE(fs::exists(lockFile));

  const StartedCut killed = StartVelmoraCut({"-q", "-w", "1", "p.bmp"}, dir.path(), "killed");
  ASSERT_TRUE(SignalAtStrip(killed, stem, 50, SIGKILL));
  // Collects the killed process before the next cut starts; its result is of no interest.
  FinishVelmoraCut(killed);
  const ProcessResult after = RunVelmoraCut({"-q", "--remove-stale", "-w", "10000", "p.bmp"}, dir.path());
  EXPECT_EQ(after.exitCode, 0) << after.err;
  // Thousands of one-pixel strips were in the folder, so a count of 3 shows both that the cut was
  // not refused and that the older strips were removed.
  EXPECT_EQ(StripsOf(stem).size(), 3u);
  EXPECT_FALSE(fs::exists(lockFile));
}

// A name so long that the lock file's usual name would not fit in the folder
// takes one made from a hash, and the cut goes on.
TEST(VelmoraCutLockTest, APictureOfTheLongestNameIsCut) {
  TempDir dir;
  // Strips named in 254 bytes, the usual lock file's name 258.
  const std::string name = std::string(240, 'n') + ".bmp";
  // 50 / 44 + 1 = 2 strips.
  MakeBitmap(50, 4, Varied).SaveToFile(dir / name);
  const ProcessResult run = RunVelmoraCut({"-q", name}, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(StripsOf(dir / name).size(), 2u);
  // The three entries are the picture and its two strips.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3) << "no lock file left";
}

// Under Debian's usual "ulimit -n 1024", and far below it, a cut of many
// strips keeps the strips in flight within the limit: uncompressed BMPs read
// by rows, on every core, one picture or two at once.
TEST(VelmoraCutFileLimitTest, ManyStripsStayWithinTheOpenFileLimit) {
  TempDir dir;
  MakeBitmap(65536, 4, Varied).SaveToFile(dir / "wide.bmp");
  MakeBitmap(20000, 10, Varied).SaveToFile(dir / "long.bmp");
  // These give 1490 strips, then 5001, then 7282 and 2223 at once, each far above the limit of 256
  // open files set below.
  const std::vector<std::vector<std::string>> cases = {{"wide.bmp"}, {"-w", "4", "long.bmp"}, {"-j", "2", "-w", "9", "wide.bmp", "long.bmp"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.front());
    // long.bmp gives fewer strips in the third case than in the second, so the earlier reference
    // strips must go first.
    fs::remove_all(dir.path() / "expected");
    fs::create_directory(dir.path() / "expected");
    // The reference is the same command with an output folder added, run without the lowered
    // limit, so the two runs differ only in where they write and how many files they may open.
    std::vector<std::string> reference = arguments;
    reference.insert(reference.begin(), {"-o", "expected"});
    ASSERT_EQ(RunVelmoraCut(reference, dir.path()).exitCode, 0);
    const ProcessResult run = RunVelmoraCutWithFileLimit(arguments, dir.path(), 256);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* name : {"wide.bmp", "long.bmp"}) {
      const std::vector<std::string> expected = StripsOf((dir.path() / "expected" / name).string());
      // A picture not in this case has no reference strips, so it must be skipped before the count
      // is checked.
      if (std::find(arguments.begin(), arguments.end(), name) == arguments.end()) continue;
      EXPECT_GT(expected.size(), 1000u);
      EXPECT_TRUE(StripsOf(dir / name) == expected) << name;
      // fs::remove returns false for a name that does not exist, which ends the loop after the
      // last strip. The next case then starts without older strips beside the pictures.
      for (int k = 1; fs::remove(picture::StripFileName(dir / name, k)); ++k) {
      }
    }
  }
}

}  // namespace
