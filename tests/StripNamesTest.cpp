// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The strips' names from a template, their count for each way of ending, and
// the names a batch would give twice.
#include <gtest/gtest.h>

#include "cli/LastStripWords.h"
#include "cli/StripNameClashes.h"
#include "cli/StripNames.h"
#include "cli/StripPlaces.h"
#include "picture/Strips.h"

namespace {

using cli::LastStrip;
using cli::StripNames;

StripNames Parsed(const std::string& text) {
  std::string error;
  const std::optional<StripNames> names = StripNames::Parse(text, error);
  EXPECT_TRUE(names) << text << ": " << error;
  return names.value_or(StripNames());
}

struct ExpandCase {
  std::string names;
  std::string picture;
  std::string expected;
  friend void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.names << " on " << c.picture; }
};

class ExpandTest : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandTest, GivesThePartOfThePicturesPath) {
  const ExpandCase& c = GetParam();
  EXPECT_EQ(Parsed(c.names).Expand(c.picture, 1, 1), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ExpandTest,
    ::testing::Values(
        ExpandCase{"{}", "items/sword.bmp", "items/sword.bmp"}, ExpandCase{"{.}", "items/sword.bmp", "items/sword"},
        ExpandCase{"{/}", "items/sword.bmp", "sword.bmp"}, ExpandCase{"{//}", "items/sword.bmp", "items"},
        ExpandCase{"{/.}", "items/sword.bmp", "sword"},
        // A dot in a folder's name is no extension, nor is a hidden file's first dot.
        ExpandCase{"{.}", "a.b/c", "a.b/c"}, ExpandCase{"{/.}", "a.b/c", "c"}, ExpandCase{"{//}", "a.b/c", "a.b"},
        ExpandCase{"{.}", ".x", ".x"}, ExpandCase{"{/.}", ".x", ".x"}, ExpandCase{"{.}", "dir/.x", "dir/.x"},
        ExpandCase{"{/.}", "dir/.x.bmp", ".x"}, ExpandCase{"{.}", "a.tar.gz", "a.tar"},
        ExpandCase{"{.}", "a.b.", "a.b"}, ExpandCase{"{.}", "dir/..", "dir/.."},
        // A name with no folder is in ".", the root's files in "/".
        ExpandCase{"{//}", "sword.bmp", "."}, ExpandCase{"{/}", "sword.bmp", "sword.bmp"},
        ExpandCase{"{//}/{/}", "sword.bmp", "./sword.bmp"}, ExpandCase{"{//}", "/s.bmp", "/"},
        ExpandCase{"{//}", "/home/ann/s.bmp", "/home/ann"}, ExpandCase{"{//}|{/}", "a//b.c", "a|b.c"},
        // Bytes are bytes, in the path and in the template.
        ExpandCase{"{//}|{/.}", "\xff\xfe/\xe9t\xe9.bmp", "\xff\xfe|\xe9t\xe9"},
        ExpandCase{"\xe9-{/}", "a.bmp", "\xe9-a.bmp"},
        // Doubled braces stand for themselves; the rest is taken as it is.
        ExpandCase{"{{}}{/.}{{n}}", "a.bmp", "{}a{n}"}, ExpandCase{"out/{/.}:x.bmp", "i/a.bmp", "out/a:x.bmp"}));

TEST(StripNumbers, ArePaddedToTheWidthAskedOrTheLastStrips) {
  struct NumberCase {
    std::string names;
    int number;
    int last;
    std::string expected;
  };
  const NumberCase cases[] = {
      {"{n}", 7, 12, "7"},        {"{n}", 12, 12, "12"},     {"{n:3}", 7, 9, "007"},     {"{n:3}", 1234, 1234, "1234"},
      {"{n:1}", 7, 9, "7"},       {"{n:auto}", 9, 9, "9"},   {"{n:auto}", 1, 9, "1"},    {"{n:auto}", 1, 10, "01"},
      {"{n:auto}", 10, 10, "10"}, {"{n:auto}", 5, 100, "005"}, {"{n:auto}", 1, 1, "1"},
      {"{n:10}", 1, 1, "0000000001"}, {"{/.}_{n:auto}_{n}", 3, 250, "a_003_3"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.names + " " + std::to_string(c.number) + " of " + std::to_string(c.last));
    EXPECT_EQ(Parsed(c.names).Expand("a.bmp", c.number, c.last), c.expected);
  }
}

// Every number Expand writes reads back as itself, for any count of strips.
TEST(StripNumbers, ReadBackFromEveryNameExpandGives) {
  for (const std::string names : {"{}.part{n}.bmp", "{.}-{n}.bmp", "{/.}{n:3}.bmp", "{//}/{n:auto}.bmp",
                                  "x{n:auto}1{n:auto}", "{n}/{/}", "{/.}_{n:2}_{n}", "1{n}1{n:1}1"}) {
    for (const std::string picture : {"a.bmp", "items/7.bmp", "9"}) {
      const StripNames parsed = Parsed(names);
      for (const int last : {1, 9, 10, 120, 1234, 100000}) {
        for (const int number : {1, 2, 9, 10, 11, 99, 100, 101, 1000, 1234}) {
          if (number > last) continue;
          const std::string name = parsed.Expand(picture, number, last);
          EXPECT_EQ(parsed.NumberOf(picture, name), number) << names << " on " << picture << ": " << name;
        }
      }
    }
  }
}

TEST(StripNumbers, ReadBackOnlyAsTheFieldWritesThem) {
  struct Case {
    std::string names;
    std::string name;  // of a strip of a.bmp
    std::optional<int> number;
  };
  const Case cases[] = {
      {"{/.}{n}.bmp", "a7.bmp", 7},        {"{/.}{n}.bmp", "a07.bmp", std::nullopt},
      {"{/.}{n}.bmp", "a0.bmp", std::nullopt}, {"{/.}{n}.bmp", "a.bmp", std::nullopt},
      {"{/.}{n}.bmp", "b7.bmp", std::nullopt}, {"{/.}{n}.bmp", "a7.bmpx", std::nullopt},
      {"{/.}{n}.bmp", "a99999999999.bmp", std::nullopt},
      {"{/.}{n:3}.bmp", "a007.bmp", 7},    {"{/.}{n:3}.bmp", "a07.bmp", std::nullopt},
      {"{/.}{n:3}.bmp", "a0007.bmp", std::nullopt}, {"{/.}{n:3}.bmp", "a1234.bmp", 1234},
      {"{/.}{n:3}.bmp", "a7.bmp", std::nullopt},
      {"{/.}{n:auto}.bmp", "a7.bmp", 7},   {"{/.}{n:auto}.bmp", "a0007.bmp", 7},
      {"{/.}{n:auto}.bmp", "a000.bmp", std::nullopt}, {"{/.}{n:auto}.bmp", "a00000000000012.bmp", 12},
      // Digits of the template itself beside the number.
      {"{/.}1{n}.bmp", "a112.bmp", 12},    {"{/.}{n}1.bmp", "a121.bmp", 12},
      // Every field gives the one number.
      {"{n}_{n}", "3_3", 3},               {"{n}_{n}", "3_4", std::nullopt},
      {"{n}{n}", "1212", 12},              {"{n}{n}", "121", std::nullopt},
      {"{}.part{n}.bmp", "a.bmp.part3.bmp", 3}, {"{}.part{n}.bmp", "./a.bmp.part3.bmp", std::nullopt},
      {"{//}/s.bmp", "./s.bmp", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names + " " + c.name);
    EXPECT_EQ(Parsed(c.names).NumberOf("a.bmp", c.name), c.number);
  }
}

// The lock is the strips' as a set: one for every width of the number, the
// window's for its names, and in the deepest folder before the number.
TEST(StripPatterns, LockTheStripsWhateverTheNumbersWidth) {
  const auto lock = [](const std::string& names, const std::string& picture) {
    return cli::StripPattern(Parsed(names).Marked(picture)).LockName();
  };
  for (const std::string picture : {"a.bmp", "items/a.bmp", "/tmp/a.bmp"}) {
    SCOPED_TRACE(picture);
    EXPECT_EQ(lock("{}.part{n}.bmp", picture), picture::StripsLockName(picture));
    EXPECT_EQ(lock("{.}.bmp.part{n:auto}.bmp", picture), picture::StripsLockName(picture));
    EXPECT_EQ(lock("{}.part{n:3}.bmp", picture), picture::StripsLockName(picture));
    EXPECT_EQ(lock("{.}-{n:auto}.bmp", picture), lock("{.}-{n}.bmp", picture));
    EXPECT_EQ(lock("{.}-{n:3}.bmp", picture), lock("{.}-{n}.bmp", picture));
    EXPECT_NE(lock("{.}-{n}.bmp", picture), lock("{.}-{n}.png", picture));
    EXPECT_NE(lock("{.}-{n}.bmp", picture), picture::StripsLockName(picture));
  }
  EXPECT_EQ(lock("x{n}.bmp", "a.bmp"), ".x{n}.bmp.velmora-lock");
  EXPECT_EQ(lock("out/{/.}/{n:2}/x.bmp", "i/a.bmp"), "out/a/.{n}_x.bmp.velmora-lock");
  EXPECT_EQ(lock("{}.whole.bmp", "i/a.bmp"), "i/.a.bmp.whole.bmp.velmora-lock");
}

// Without --name, and with -o, the strips keep the names they always had.
TEST(StripPaths, DefaultTemplateGivesTodaysNames) {
  const StripNames names;
  EXPECT_EQ(names.Text(), "{}.part{n}.bmp");
  EXPECT_TRUE(names.IsDefault());
  for (const std::string picture :
       {"s.bmp", "./items/s.bmp", "/home/ann/s.bmp", "a/../b.bmp", "items//s.bmp", ".hidden", "\xff.BMP", "noext"}) {
    SCOPED_TRACE(picture);
    for (const int number : {1, 2, 10}) {
      EXPECT_EQ(cli::StripPath(names, std::nullopt, picture, number, 10), picture::StripFileName(picture, number));
      EXPECT_EQ(cli::StripPath(names, "out", picture, number, 10),
                picture::StripFileName(*cli::PathBelow("out", picture), number));
    }
  }
}

// With -o the template's name goes below DIR as a picture's path would.
TEST(StripPaths, GoBelowTheOutputFolderAtTheNamesPath) {
  const std::optional<std::string> out = "out";
  EXPECT_EQ(cli::StripPath(Parsed("{/.}-{n}.bmp"), out, "/home/ann/s.bmp", 2, 3), "out/s-2.bmp");
  EXPECT_EQ(cli::StripPath(Parsed("{//}/strips/{/.}-{n}.bmp"), out, "./items/s.bmp", 2, 3), "out/items/strips/s-2.bmp");
  EXPECT_EQ(cli::StripPath(Parsed("/tmp/{/}.{n}"), out, "s.bmp", 1, 1), "out/tmp/s.bmp.1");
  EXPECT_EQ(cli::StripPath(Parsed("../{/}.{n}"), out, "s.bmp", 1, 1), std::nullopt);
  EXPECT_EQ(cli::StripPath(Parsed("../{/}.{n}"), std::nullopt, "s.bmp", 1, 1), "../s.bmp.1");
  // Climbing is judged on the name, not on the picture's path.
  EXPECT_EQ(cli::StripPath(Parsed("{/}.{n}"), out, "../s.bmp", 1, 1), "out/s.bmp.1");
}

TEST(ParseStripNames, RefusesWhatIsNoTemplate) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty"},
      {"{", "a '{' is not closed"},
      {"{/.}.{n", "a '{' is not closed"},
      {"a}", "a '}' closes no '{'"},
      {"{}}", "a '}' closes no '{'"},
      {"{{}", "a '}' closes no '{'"},
      {"{x}.bmp", "unknown field {x}"},
      {"{N}", "unknown field {N}"},
      {"{ }", "unknown field { }"},
      {"{./}", "unknown field {./}"},
      {"{#}", "unknown field {#}"},
      {"{nn}", "unknown field {nn}"},
      {"{n:}", "width in {n:}"},
      {"{n:0}", "width in {n:0}"},
      {"{n:11}", "width in {n:11}"},
      {"{n:-1}", "width in {n:-1}"},
      {"{n:+3}", "width in {n:+3}"},
      {"{n:99999999999}", "width in {n:99999999999}"},
      {"{n:auto2}", "width in {n:auto2}"},
      {"strips/{/}/", "ends in '/'"},
      {"strips/.", "ends in '/.'"},
      {"{//}/..", "ends in '/..'"},
      {".", "it is '.'"},
      {"..", "it is '..'"},
      // A line break in the template stays out of the message's own lines.
      {"{n:\n}", "width in '{n:'$'\\n''}'"},
      {"{x\n}", "unknown field '{x'$'\\n''}'"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    std::string why;
    EXPECT_FALSE(StripNames::Parse(text, why));
    EXPECT_NE(why.find(error), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);
  }
}

struct CountCase {
  int width;
  int stripWidth;
  int overlap;
  int pad, fit, keep, drop;
  friend void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.width << " wide in strips of " << c.stripWidth << " sharing " << c.overlap;
  }
};

class StripCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(StripCountTest, CountsTheStripsOfEachEnding) {
  const CountCase& c = GetParam();
  EXPECT_EQ(picture::StripLayout::CountStrips(c.width, c.stripWidth, c.overlap, LastStrip::kPad), c.pad);
  EXPECT_EQ(picture::StripLayout::CountStrips(c.width, c.stripWidth, c.overlap, LastStrip::kFit), c.fit);
  EXPECT_EQ(picture::StripLayout::CountStrips(c.width, c.stripWidth, c.overlap, LastStrip::kKeep), c.keep);
  EXPECT_EQ(picture::StripLayout::CountStrips(c.width, c.stripWidth, c.overlap, LastStrip::kDrop), c.drop);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, StripCountTest,
    ::testing::Values(
        // Strips side by side: padded, a picture that fills them gets one more all white.
        CountCase{0, 44, 0, 1, 1, 1, 0}, CountCase{1, 44, 0, 1, 1, 1, 0}, CountCase{43, 44, 0, 1, 1, 1, 0},
        CountCase{44, 44, 0, 2, 1, 1, 1}, CountCase{45, 44, 0, 2, 2, 2, 1}, CountCase{88, 44, 0, 3, 2, 2, 2},
        CountCase{100, 44, 0, 3, 3, 3, 2}, CountCase{132, 44, 0, 4, 3, 3, 3}, CountCase{133, 44, 0, 4, 4, 4, 3},
        // Each strip one column on from the one before.
        CountCase{0, 44, 43, 1, 1, 1, 0}, CountCase{43, 44, 43, 1, 1, 1, 0}, CountCase{44, 44, 43, 2, 1, 1, 1},
        CountCase{45, 44, 43, 3, 2, 2, 2}, CountCase{100, 44, 43, 58, 57, 57, 57},
        // Strips 10 wide, 6 new columns each: 0-10, 6-16, 12-22...
        CountCase{3, 10, 4, 1, 1, 1, 0}, CountCase{9, 10, 4, 1, 1, 1, 0}, CountCase{10, 10, 4, 2, 1, 1, 1},
        CountCase{16, 10, 4, 3, 2, 2, 2}, CountCase{17, 10, 4, 3, 3, 3, 2}, CountCase{22, 10, 4, 4, 3, 3, 3},
        // Strips one column wide.
        CountCase{0, 1, 0, 1, 1, 1, 0}, CountCase{1, 1, 0, 2, 1, 1, 1}, CountCase{5, 1, 0, 6, 5, 5, 5},
        CountCase{40000, 1, 0, 40001, 40000, 40000, 40000}));

TEST(LastStripWords, AreTheFourWordsBothWays) {
  for (const LastStrip last : {LastStrip::kPad, LastStrip::kFit, LastStrip::kKeep, LastStrip::kDrop}) {
    EXPECT_EQ(cli::LastStripOfWord(cli::LastStripWord(last)), last);
  }
  EXPECT_EQ(cli::LastStripWord(LastStrip::kKeep), "keep");
  for (const char* word : {"", "Pad", "pa", "pads", " fit"}) EXPECT_EQ(cli::LastStripOfWord(word), std::nullopt);
}

struct ClashCase {
  std::string names;
  std::vector<std::string> pictures;
  std::vector<int> counts;
  std::optional<std::string> outputDir;
  // Empty: no clash; else a part of the message.
  std::string clash;
  friend void PrintTo(const ClashCase& c, std::ostream* os) {
    *os << c.names << " on " << testing::PrintToString(c.pictures);
  }
};

class StripNameClashTest : public ::testing::TestWithParam<ClashCase> {};

TEST_P(StripNameClashTest, FindsTheFirstNameGivenTwice) {
  const ClashCase& c = GetParam();
  const std::optional<std::string> clash = cli::StripNameClash(c.pictures, c.counts, Parsed(c.names), c.outputDir);
  if (c.clash.empty()) {
    EXPECT_EQ(clash, std::nullopt);
    return;
  }
  ASSERT_TRUE(clash);
  EXPECT_TRUE(clash->starts_with("--name " + c.names + " gives ")) << *clash;
  EXPECT_NE(clash->find(c.clash), std::string::npos) << *clash;
  EXPECT_EQ(clash->find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Batches, StripNameClashTest,
    ::testing::Values(
        ClashCase{"{}.part{n}.bmp", {"a.bmp", "b/a.bmp", "a.png"}, {3, 3, 40}, {}, ""},
        ClashCase{"{/.}.bmp", {"a.png", "b.png"}, {1, 1}, {}, ""},
        // No number: one strip a picture at most.
        ClashCase{"{/.}.bmp", {"a.png", "b.png"}, {1, 2}, {},
                  "strip 1 of b.png and strip 2 of b.png the same name b.bmp"},
        // Two pictures of one name in two folders, or of two extensions.
        ClashCase{"{/}.{n}.bmp", {"x/s.bmp", "y/s.bmp"}, {2, 2}, {},
                  "strip 1 of x/s.bmp and strip 1 of y/s.bmp the same name s.bmp.1.bmp"},
        ClashCase{"{/}.{n}.bmp", {"x/s.bmp", "y/s.bmp"}, {2, 2}, "out",
                  "strip 1 of x/s.bmp and strip 1 of y/s.bmp the same name out/s.bmp.1.bmp"},
        ClashCase{"{.}.{n}.bmp", {"a.bmp", "a.png"}, {3, 1}, {}, "the same name a.1.bmp"},
        // Padding keeps numbers apart; its absence too.
        ClashCase{"{/.}{n}.bmp", {"a.bmp", "a1.png"}, {11, 1}, {},
                  "strip 11 of a.bmp and strip 1 of a1.png the same name a11.bmp"},
        ClashCase{"{/.}{n:3}.bmp", {"a.bmp", "a1.png"}, {11, 1}, {}, ""},
        // A strip at a picture's name, however spelled.
        ClashCase{"{//}/{n}.bmp", {"p.bmp", "./2.bmp"}, {3, 1}, {},
                  "strip 2 of p.bmp the name ./2.bmp of the picture ./2.bmp"},
        ClashCase{"{n}.bmp", {"a.bmp", "out/x/../1.bmp"}, {1, 1}, "out",
                  "strip 1 of a.bmp the name out/1.bmp of the picture out/x/../1.bmp"},
        ClashCase{"{}", {"a.bmp"}, {1}, {}, "strip 1 of a.bmp the name a.bmp of the picture a.bmp"},
        // Strips that would climb out of DIR are not written, nor compared.
        ClashCase{"{}.{n}", {"../a.bmp", "x/../../a.bmp"}, {2, 2}, "out", ""},
        // A picture without strips names none.
        ClashCase{"{/.}.bmp", {"x/s.bmp", "y/s.bmp"}, {0, 1}, {}, ""}));

}  // namespace
