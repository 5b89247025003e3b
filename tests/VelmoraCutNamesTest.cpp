// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Strip names from a --name template, as velmora-cut gives them: every field,
// with --output-dir and --remove-stale, and the names refused before anything
// is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FileContents.h"
#include "PictureFixtures.h"
#include "TempDir.h"
#include "VelmoraCutRun.h"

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
      // A strip named as a picture of the batch.
      {{"--name", "{//}/sword.bmp", "--last", "drop", "-w", "500", "items.v2/shield.bmp", "items.v2/sword.bmp"},
       2,
       "velmora-cut: --name {//}/sword.bmp gives strip 1 of items.v2/shield.bmp the name items.v2/sword.bmp of the "
       "picture items.v2/sword.bmp\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    const std::set<std::string> before = FilesBelow(dir.path());
    const ProcessResult run = RunVelmoraCut(c.arguments, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(FilesBelow(dir.path()), before);
  }
  // Strip 1 would replace the picture linked.bmp is, by another name.
  const std::set<std::string> before = FilesBelow(dir.path());
  const ProcessResult linked = RunVelmoraCut({"--name", "linked.bmp", "--last", "drop", "-w", "100", "items.v2/sword.bmp"},
                                             dir.path());
  EXPECT_EQ(linked.exitCode, 1);
  EXPECT_NE(linked.err.find("not cut: its strips would replace items.v2/sword.bmp, a picture of this batch, which is "
                            "its strip linked.bmp"),
            std::string::npos)
      << linked.err;
  EXPECT_EQ(FilesBelow(dir.path()), before);
}

}  // namespace
