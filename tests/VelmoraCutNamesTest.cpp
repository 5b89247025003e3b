// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Strip names from a --name template, as velmora-cut gives them: every field,
// with --output-dir and --remove-stale, and the names refused before anything
// is written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FileContents.h"
#include "MetafileWriter.h"
#include "PictureFixtures.h"
#include "TempDir.h"
#include "VelmoraCutRun.h"
#include "picture/Strips.h"

namespace {

namespace fs = std::filesystem;

// Every file below the folder, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& folder) {
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).string());
  }
  return files;
}

class VelmoraCutNames : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "items.v2");
    MakeBitmap(100, 6, Varied).SaveToFile(dir / "items.v2/sword.bmp");   // 3 strips
    MakeBitmap(500, 6, Varied).SaveToFile(dir / "items.v2/shield.bmp");  // 12 strips
  }
  TempDir dir;
};

TEST_F(VelmoraCutNames, EveryFieldOfTheTemplateNamesTheStrips) {
  struct Case {
    const char* name;
    std::vector<std::string> sword;  // the strips of items.v2/sword.bmp
  } cases[] = {
      {"{}.part{n}.bmp", {"items.v2/sword.bmp.part1.bmp", "items.v2/sword.bmp.part2.bmp", "items.v2/sword.bmp.part3.bmp"}},
      {"{.}-{n}.bmp", {"items.v2/sword-1.bmp", "items.v2/sword-2.bmp", "items.v2/sword-3.bmp"}},
      {"{//}/{/.}_{n:3}.bmp", {"items.v2/sword_001.bmp", "items.v2/sword_002.bmp", "items.v2/sword_003.bmp"}},
      {"{//}/strip-{n:auto}-of-{/}", {"items.v2/strip-1-of-sword.bmp", "items.v2/strip-2-of-sword.bmp",
                                      "items.v2/strip-3-of-sword.bmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult run = RunVelmoraCut({"--json", "--name", c.name, "items.v2/sword.bmp"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& strip : c.sword) {
      EXPECT_TRUE(fs::exists(dir / strip)) << strip;
      fs::remove(dir / strip);
    }
    EXPECT_NE(run.out.find("\"first_strip\":\"" + c.sword.front() + "\",\"last_strip\":\"" + c.sword.back() + "\""),
              std::string::npos)
        << run.out;
    EXPECT_EQ(FilesBelow(dir.path()), (std::set<std::string>{"items.v2/shield.bmp", "items.v2/sword.bmp"}));
  }
  // {n:auto} pads to the digits of each picture's own last strip.
  ASSERT_EQ(RunVelmoraCut({"--name", "{.}-{n:auto}.bmp", "items.v2/shield.bmp"}, dir.path()).exitCode, 0);
  EXPECT_TRUE(fs::exists(dir / "items.v2/shield-01.bmp"));
  EXPECT_TRUE(fs::exists(dir / "items.v2/shield-12.bmp"));
}

TEST_F(VelmoraCutNames, TemplatesComposeWithTheOutputFolderAndRemoveTheirOwnOlderStrips) {
  fs::create_directory(dir.path() / "out");
  // An earlier cut, 12 strips wide, of a picture now narrower.
  ASSERT_EQ(RunVelmoraCut({"-o", "out", "--name", "{.}/{n:2}.bmp", "items.v2/shield.bmp"}, dir.path()).exitCode, 0);
  EXPECT_TRUE(fs::exists(dir / "out/items.v2/shield/12.bmp"));
  MakeBitmap(100, 6, Varied).SaveToFile(dir / "items.v2/shield.bmp");

  const ProcessResult warned = RunVelmoraCut({"-o", "out", "--name", "{.}/{n:2}.bmp", "items.v2/shield.bmp"}, dir.path());
  EXPECT_EQ(warned.exitCode, 0) << warned.err;
  EXPECT_NE(warned.err.find("9 older strips remain: out/items.v2/shield/04.bmp to out/items.v2/shield/12.bmp"),
            std::string::npos)
      << warned.err;
  const ProcessResult removed = RunVelmoraCut(
      {"-o", "out", "--name", "{.}/{n:2}.bmp", "--remove-stale", "items.v2/shield.bmp"}, dir.path());
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(FilesBelow(dir.path() / "out"),
            (std::set<std::string>{"items.v2/shield/01.bmp", "items.v2/shield/02.bmp", "items.v2/shield/03.bmp"}));
}

// A name without the number is the one strip's own: no older strip can
// follow it, and --remove-stale must not take the strip just written for one.
TEST_F(VelmoraCutNames, ATemplateWithoutTheNumberNamesOneStripAndNoOlderOnes) {
  const ProcessResult run = RunVelmoraCut(
      {"--name", "{.}-whole.bmp", "--last", "drop", "-w", "100", "--remove-stale", "--json", "items.v2/sword.bmp"},
      dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("\"strips\":1,\"first_strip\":\"items.v2/sword-whole.bmp\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"older_strips\":0,"), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(dir / "items.v2/sword-whole.bmp"));
}

TEST_F(VelmoraCutNames, NamesGivenTwiceOrToAPictureAreRefusedBeforeAnythingIsWritten) {
  fs::create_directories(dir.path() / "other");
  MakeBitmap(60, 6, Varied).SaveToFile(dir / "other/sword.bmp");
  fs::create_hard_link(dir / "items.v2/sword.bmp", dir / "linked.bmp");
  // An icon and a metafile in each folder, counted from their headers as the bitmaps are.
  const auto save = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  // 8 x 8 at 32 bits with its mask: directory, entry, image header, pixels.
  std::vector<std::uint8_t> icon = {0,  0, 1, 0, 1, 0,                                                 // icons: 1
                                    8,  8, 0, 0, 1, 0, 32, 0, 0x48, 0x01, 0, 0, 22, 0, 0, 0,           // 328 bytes at 22
                                    40, 0, 0, 0, 8, 0, 0,  0, 16,   0,    0, 0, 1,  0, 32, 0};         // 8 x (2 x 8)
  icon.resize(22 + 40 + 256 + 32, 0);
  const std::vector<std::uint8_t> drawing = metafile_writer::EmfWriter().Finish();  // 96 x 96
  for (const char* folder : {"items.v2", "other"}) {
    save(std::string(folder) + "/badge.ico", icon);
    save(std::string(folder) + "/drawing.emf", drawing);
  }
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;  // all of standard error
  } cases[] = {
      // No number: a picture's strips would share one name.
      {{"--name", "{.}.strip.bmp", "items.v2/sword.bmp"},
       2,
       "velmora-cut: --name {.}.strip.bmp gives strip 1 of items.v2/sword.bmp and strip 2 of items.v2/sword.bmp the "
       "same name items.v2/sword.strip.bmp\n"},
      // Two pictures of one file name in two folders.
      {{"--name", "{/.}-{n}.bmp", "items.v2/sword.bmp", "other/sword.bmp"},
       2,
       "velmora-cut: --name {/.}-{n}.bmp gives strip 1 of items.v2/sword.bmp and strip 1 of other/sword.bmp the same "
       "name sword-1.bmp\n"},
      {{"--name", "{/.}-{n}.bmp", "items.v2/badge.ico", "other/badge.ico"},
       2,
       "velmora-cut: --name {/.}-{n}.bmp gives strip 1 of items.v2/badge.ico and strip 1 of other/badge.ico the same "
       "name badge-1.bmp\n"},
      // A strip named as a picture of the batch.
      {{"--name", "{//}/sword.bmp", "--last", "drop", "-w", "500", "items.v2/shield.bmp", "items.v2/sword.bmp"},
       2,
       "velmora-cut: --name {//}/sword.bmp gives strip 1 of items.v2/shield.bmp the name items.v2/sword.bmp of the "
       "picture items.v2/sword.bmp\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const std::set<std::string> before = FilesBelow(dir.path());
    const ProcessResult run = RunVelmoraCut(c.arguments, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(FilesBelow(dir.path()), before);
  }
  const std::set<std::string> before = FilesBelow(dir.path());
  // A batch with a metafile starts Qt, which may warn of its own first.
  const ProcessResult drawings =
      RunVelmoraCut({"--name", "{/.}-{n}.bmp", "items.v2/drawing.emf", "other/drawing.emf"}, dir.path());
  EXPECT_EQ(drawings.exitCode, 2);
  EXPECT_TRUE(drawings.err.ends_with("velmora-cut: --name {/.}-{n}.bmp gives strip 1 of items.v2/drawing.emf and "
                                     "strip 1 of other/drawing.emf the same name drawing-1.bmp\n"))
      << drawings.err;
  EXPECT_EQ(FilesBelow(dir.path()), before);
  // Strip 1 would replace the picture linked.bmp is, by another name.
  const ProcessResult linked = RunVelmoraCut({"--name", "linked.bmp", "--last", "drop", "-w", "100", "items.v2/sword.bmp"},
                                             dir.path());
  EXPECT_EQ(linked.exitCode, 1);
  EXPECT_NE(linked.err.find("not cut: its strips would replace items.v2/sword.bmp, a picture of this batch, which is "
                            "its strip linked.bmp"),
            std::string::npos)
      << linked.err;
  EXPECT_EQ(FilesBelow(dir.path()), before);
}

// A picture given is never an older strip of another, whatever the template,
// and files of other names past the new strips stay too.
TEST_F(VelmoraCutNames, APictureOfTheBatchIsNoOlderStrip) {
  fs::create_directory(dir.path() / "out");
  struct Case {
    std::vector<std::string> arguments;
    std::string picture;              // given, at a name another's strips read back as
    std::vector<std::string> older;   // files of the other's strips there before
    std::vector<std::string> removed;
  } cases[] = {
      {{"--name", "{/.}-{n}.bmp", "a.bmp", "a-4.bmp"}, "a-4.bmp", {}, {}},
      {{"--name", "{/.}-{n}.bmp", "-j", "1", "a.bmp", "a-4.bmp"}, "a-4.bmp", {}, {}},
      {{"--name", "{/.}-{n}.bmp", "-o", "out", "a.bmp", "out/a-4.bmp"}, "out/a-4.bmp", {}, {}},
      {{"--name", "{/.}-{n}.bmp", "a.bmp", "a-5.bmp"}, "a-5.bmp", {"a-4.bmp"}, {"a-4.bmp"}},
      {{"a.bmp", "a.bmp.part4.bmp"}, "a.bmp.part4.bmp", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    MakeBitmap(100, 6, Varied).SaveToFile(dir / "a.bmp");  // 3 strips
    MakeBitmap(60, 6, Varied).SaveToFile(dir / c.picture);
    const std::optional<std::string> before = FileContent(dir / c.picture);
    for (const std::string& older : c.older) std::ofstream(dir / older) << "old";
    std::vector<std::string> arguments = {"-q", "--remove-stale"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult run = RunVelmoraCut(arguments, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(FileContent(dir / c.picture), before);
    for (const std::string& removed : c.removed) EXPECT_FALSE(fs::exists(dir / removed)) << removed;
    fs::remove_all(dir.path() / "out");
    fs::create_directory(dir.path() / "out");
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
      if (entry.is_regular_file() && entry.path().filename().string().starts_with("a")) fs::remove(entry.path());
    }
  }
}

// Strips of one picture that another's template reads back as its own
// numbers past its strips are the other's, not older strips.
TEST_F(VelmoraCutNames, AnotherPicturesStripsAreNoOlderStrips) {
  fs::create_directory(dir.path() / "x");
  MakeBitmap(100, 6, Varied).SaveToFile(dir / "x/a1.bmp");  // strips 11 to 13 of a.bmp's names
  MakeBitmap(400, 6, Varied).SaveToFile(dir / "a.bmp");     // 10 strips
  for (const std::vector<std::string>& jobs : {std::vector<std::string>{"-j", "1"}, {}}) {
    SCOPED_TRACE(testing::PrintToString(jobs));
    fs::remove_all(dir.path() / "o");
    fs::create_directory(dir.path() / "o");
    std::vector<std::string> arguments = {"-q", "-o", "o", "--remove-stale", "--name", "{/.}{n}.bmp", "x/a1.bmp", "a.bmp"};
    arguments.insert(arguments.end(), jobs.begin(), jobs.end());
    const ProcessResult run = RunVelmoraCut(arguments, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (int k = 1; k <= 13; ++k) EXPECT_TRUE(fs::exists(dir / ("o/a" + std::to_string(k) + ".bmp"))) << k;
  }
}

// The names checked are those written: a border cleared gives fewer strips,
// and {n:auto} fewer digits, one of which is a picture of the batch.
TEST_F(VelmoraCutNames, NamesOfTheCutAfterTheBorderIsClearedAreChecked) {
  MakeBitmap(440, 6, [](int x, int y) { return x >= 395 ? clWhite : Varied(x, y); }).SaveToFile(dir / "a.bmp");
  MakeBitmap(60, 6, Varied).SaveToFile(dir / "a-1.bmp");
  const std::optional<std::string> before = FileContent(dir / "a-1.bmp");
  const ProcessResult run =
      RunVelmoraCut({"-q", "--clear-border", "--name", "{.}-{n:auto}.bmp", "-j", "1", "a.bmp", "a-1.bmp"}, dir.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "velmora-cut: a.bmp: not cut: strip 1 of a.bmp would take the name a-1.bmp of the picture a-1.bmp\n");
  EXPECT_EQ(FileContent(dir / "a-1.bmp"), before);
  for (int k = 2; k <= 11; ++k) {
    EXPECT_FALSE(fs::exists(dir / ("a-" + std::to_string(k) + ".bmp"))) << k;
    EXPECT_FALSE(fs::exists(dir / ("a-" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ".bmp"))) << k;
  }
  EXPECT_TRUE(fs::exists(dir / "a-1-1.bmp"));
}

// One lock for a picture's strips whatever the number's width, the window's
// for names of its pattern; the message names the first strip asked for.
TEST_F(VelmoraCutNames, EveryWidthOfTheNumberTakesTheOneLock) {
  MakeBitmap(100, 6, Varied).SaveToFile(dir / "a.bmp");
  {
    const picture::StripsLock window((dir.path() / "a.bmp").string());
    for (const char* names : {"{}.part{n:2}.bmp", "{.}.bmp.part{n:auto}.bmp"}) {
      SCOPED_TRACE(names);
      const ProcessResult run = RunVelmoraCut({"-q", "--name", names, "a.bmp"}, dir.path());
      EXPECT_EQ(run.exitCode, 1);
      const std::string first = std::string(names).find("{n:2}") != std::string::npos ? "a.bmp.part01.bmp" : "a.bmp.part1.bmp";
      EXPECT_EQ(run.err, "velmora-cut: a.bmp: Cannot cut into \"" + first +
                             "\" and on: another cut of these strips is running\n");
      EXPECT_FALSE(fs::exists(dir / first));
    }
  }

  MakeBitmap(20000, 3, Varied).SaveToFile(dir / "p.bmp");  // 20001 strips 1 wide
  const StartedCut first = StartVelmoraCut({"-q", "-w", "1", "--name", "x{n:5}.bmp", "p.bmp"}, dir.path(), "first");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!fs::exists(dir / "x00050.bmp") && std::chrono::steady_clock::now() < deadline) usleep(500);
  ASSERT_EQ(kill(first.pid, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(first.pid, &status, WUNTRACED), first.pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_FALSE(fs::exists(dir / "x20001.bmp")) << "the first cut ended before it was stopped";
  for (const auto& [names, strip] : {std::pair{"x{n:auto}.bmp", "x00001.bmp"}, std::pair{"x{n}.bmp", "x1.bmp"}}) {
    SCOPED_TRACE(names);
    const ProcessResult run = RunVelmoraCut({"-q", "-w", "1", "--remove-stale", "--name", names, "p.bmp"}, dir.path());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "velmora-cut: p.bmp: Cannot cut into \"" + std::string(strip) +
                           "\" and on: another cut of these strips is running\n");
  }
  EXPECT_FALSE(fs::exists(dir / "x1.bmp"));
  kill(first.pid, SIGCONT);
  const ProcessResult done = FinishVelmoraCut(first);
  EXPECT_EQ(done.exitCode, 0) << done.err;
  EXPECT_TRUE(fs::exists(dir / "x20001.bmp"));
}

// An earlier cut's strips of another digit count are older strips, as are
// the new files a killed cut left, which go without a word.
TEST_F(VelmoraCutNames, OlderStripsOfAnyDigitCountAndLeftoversAreFound) {
  MakeBitmap(900, 6, Varied).SaveToFile(dir / "a.bmp");  // 21 strips
  ASSERT_EQ(RunVelmoraCut({"-q", "--name", "{.}-{n:auto}.bmp", "a.bmp"}, dir.path()).exitCode, 0);
  ASSERT_TRUE(fs::exists(dir / "a-21.bmp"));
  MakeBitmap(100, 6, Varied).SaveToFile(dir / "a.bmp");  // 3 strips
  const ProcessResult warned = RunVelmoraCut({"-q", "--name", "{.}-{n:auto}.bmp", "a.bmp"}, dir.path());
  EXPECT_EQ(warned.exitCode, 0) << warned.err;
  EXPECT_EQ(warned.err, "velmora-cut: a.bmp: 21 older strips remain: a-01.bmp to a-21.bmp\n");

  // Leftovers of a strip written, of one past them, and of one never named.
  for (const char* leftover : {".a-2.bmp.velmora-new", ".a-04.bmp.velmora-new", ".a-22.bmp.velmora-new"}) {
    std::ofstream(dir / leftover) << "killed";
  }
  std::ofstream(dir / ".b-2.bmp.velmora-new") << "not ours";
  const ProcessResult quiet = RunVelmoraCut({"-q", "--name", "{.}-{n:auto}.bmp", "a.bmp"}, dir.path());
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, warned.err);
  for (const char* leftover : {".a-2.bmp.velmora-new", ".a-04.bmp.velmora-new", ".a-22.bmp.velmora-new"}) {
    EXPECT_FALSE(fs::exists(dir / leftover)) << leftover;
  }
  const ProcessResult removed =
      RunVelmoraCut({"-q", "--remove-stale", "--name", "{.}-{n:auto}.bmp", "a.bmp"}, dir.path());
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(removed.err, "");
  std::set<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    if (!entry.is_directory()) left.insert(entry.path().filename().string());
  }
  EXPECT_EQ(left, (std::set<std::string>{".b-2.bmp.velmora-new", "a.bmp", "a-1.bmp", "a-2.bmp", "a-3.bmp"}));

  // With the default names, leftovers past the strips, with a strip of their number or none.
  for (const char* leftover : {".a.bmp.part4.bmp.velmora-new", ".a.bmp.part5.bmp.velmora-new"}) {
    std::ofstream(dir / leftover) << "killed";
  }
  std::ofstream(dir / "a.bmp.part5.bmp") << "old";
  const ProcessResult usual = RunVelmoraCut({"-q", "a.bmp"}, dir.path());
  EXPECT_EQ(usual.exitCode, 0) << usual.err;
  EXPECT_EQ(usual.err, "");
  EXPECT_FALSE(fs::exists(dir / ".a.bmp.part4.bmp.velmora-new"));
  EXPECT_FALSE(fs::exists(dir / ".a.bmp.part5.bmp.velmora-new"));
  EXPECT_EQ(FileContent(dir / "a.bmp.part5.bmp"), "old");
}

// Names as the messages show them, templates that name folders, and where
// a template's strips go deciding whether a picture is cut.
TEST_F(VelmoraCutNames, TemplatesAreJudgedOnTheNamesTheyGive) {
  fs::create_directories(dir.path() / "w/out");
  MakeBitmap(100, 6, Varied).SaveToFile(dir / "a.bmp");
  struct Case {
    std::vector<std::string> arguments;  // run in w
    int exitCode;
    std::string err;
    std::string made;  // a file it writes, below w
  } cases[] = {
      {{"--name", "o/.", "../a.bmp"}, 2,
       "velmora-cut: invalid template 'o/.' for --name: it ends in '/.', so it names folders, not files\n", ""},
      {{"--name", "{//}/..", "../a.bmp"}, 2,
       "velmora-cut: invalid template '{//}/..' for --name: it ends in '/..', so it names folders, not files\n", ""},
      {{"--name", "x{n:\n}", "../a.bmp"}, 2,
       "velmora-cut: invalid template 'x{n:'$'\\n''}' for --name: the number's width in '{n:'$'\\n''}' is not auto "
       "nor from 1 to 10\n",
       ""},
      {{"--name", "no\ndir/{n}.bmp", "../a.bmp"}, 1,
       "velmora-cut: ../a.bmp: Cannot create file 'no'$'\\n''dir/1.bmp': No such file or directory\n", ""},
      {{"-o", "out", "--name", "x{n}.bmp", "../a.bmp"}, 0, "", "out/x3.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    std::vector<std::string> arguments = {"-q"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ProcessResult run = RunVelmoraCut(arguments, dir.path() / "w");
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.err.substr(0, run.err.find("Try 'velmora-cut --help'")), c.err);
    if (c.made.empty()) {
      EXPECT_EQ(FilesBelow(dir.path() / "w"), std::set<std::string>{});
    } else {
      EXPECT_TRUE(fs::exists(dir.path() / "w" / c.made));
    }
  }
}

}  // namespace
