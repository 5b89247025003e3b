// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/ChildProcess.h"
#include "tests/FileContents.h"
#include "platform/ini/IniFiles.h"
#include "platform/system/SysUtils.h"
#include "tests/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Runs TIniFile's ReadString and WriteString on real files, each in a temporary folder of its own,
// and compares both the returned values and the bytes left on disk. The read and store tables are
// crossed with the line breaks: a case's text is expanded by WithLineBreaks, written with
// WriteBytes, used through TIniFile and then compared. Failed writes are judged by taking a
// Snapshot before and after. Those that need a lowered limit or fewer rights run
// ExpectWriteFailure in a child process, which reports back by exit code alone. No stored value
// equals the fallback below, so getting it back means the key was not found.
const std::string kFallback = "<fallback>";

// Binary mode keeps CR and LF exactly as given, and truncation lets a test overwrite its file
// halfway through. ASSERT_TRUE needs a function returning void, and its failure leaves only this
// helper: the calling test is marked failed but goes on.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

// Every entry under a folder with its content, to show that a failed write
// changed nothing and left no new file behind.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  // The map sorts by name, so two snapshots compare equal whatever order the directory iterator
  // gives the entries in.
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    // Folders get a marker in place of content, so an empty folder that appears or vanishes
    // changes the snapshot too.
    entries[name] = entry.is_directory() ? "<folder>" : FileContent(entry.path().string()).value_or("<unreadable>");
  }
  return entries;
}

// Exit codes of a child that expects WriteString to fail.
constexpr int kFailedAsExpected = 0;
constexpr int kDidNotFail = 1;
// An EIniFileException was raised, but its message lacked the path or the expected reason.
constexpr int kWrongMessage = 2;
// The child could not set up the condition under test, which says nothing about the write. The
// full disk test takes this as a failure, the access rights test as a reason to skip.
constexpr int kCannotArrange = 77;

// Gives its verdict as a return value instead of through gtest's expectations, because a failure
// recorded inside a child process would not reach the parent's results.
int ExpectWriteFailure(const std::string& path, const std::string& value, const std::string& reason) {
  try {
    TIniFile(path).WriteString("General", "Image", value);
  } catch (const EIniFileException& error) {
    const std::string message = error.Message();
    // Both parts are required: the path tells the user which file is meant, the reason what went
    // wrong.
    return message.find(path) != std::string::npos && message.find(reason) != std::string::npos ? kFailedAsExpected
                                                                                                : kWrongMessage;
  }
  return kDidNotFail;
}

// ---------------------------------------------------------------------------
// Reading

struct ReadCase {
  // Becomes part of the gtest name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  // An LF here stands for whichever line break the row is run with, unless the text holds a CR.
  std::string content;
  std::string section;
  std::string key;
  // Equal to kFallback where the lookup must find nothing; an empty string means the key was found
  // with an empty value.
  std::string expected;
};

// Each case runs as written with LF line breaks, and again with CR LF and
// with lone CRs in their place; cases written with their own breaks run once.
const char* const kLineBreaks[] = {"\n", "\r\n", "\r"};

// Replaces LF only and copies a CR through. "A=1\n" with CR LF gives "A=1\r\n", while with LF the
// text comes back unchanged, which is how cases with their own breaks keep them.
std::string WithLineBreaks(const std::string& text, const std::string& lineBreak) {
  std::string result;
  for (const char c : text) {
    if (c == '\n') {
      result += lineBreak;
    } else {
      result += c;
    }
  }
  return result;
}

// The name of a line break in a test's name.
std::string LineBreakName(const std::string& lineBreak) {
  return lineBreak == "\n" ? "Lf" : lineBreak == "\r\n" ? "Crlf" : "Cr";
}

// gtest finds this by the argument's namespace, so it has to stay beside ReadCase. Failure output
// then shows the case's name instead of a dump of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class IniReadTest : public testing::TestWithParam<std::tuple<ReadCase, const char*>> {};

TEST_P(IniReadTest, FindsTheValueOrGivesTheFallback) {
  const auto& [c, lineBreak] = GetParam();
  // Expanding a text that already has CR LF would give "\r\r\n" and so an extra empty line. Such
  // cases run only in the LF row, where WithLineBreaks changes nothing.
  if (c.content.find('\r') != std::string::npos && std::string(lineBreak) != "\n") GTEST_SKIP();
  const std::string content = WithLineBreaks(c.content, lineBreak);
  TempDir dir;
  const std::string path = dir / "velmora.ini";
  WriteBytes(path, content);
  EXPECT_EQ(TIniFile(path).ReadString(c.section, c.key, kFallback), c.expected);
  // Compares bytes, so even a normalised line break or a dropped byte order mark would show.
  EXPECT_EQ(FileContent(path), content) << "reading changed the file";
}

// These two lengths lie on either side of the longest value that is read: of 3000 characters the
// first 2047 come back, while 2047 come back whole.
const std::string kLong3000(3000, 'x');
const std::string kLong2047(2047, 'y');

// Some rows fix an order of steps. QuotesRemovedBeforeCut has 2049 characters after the equals
// sign, and cutting first would lose the closing quote and keep the opening one.
// FirstDuplicateSectionWins expects the fallback because the search ends with the first [General],
// even though a later one has the key. In UnreadableLinesPassedOver the header without a closing
// bracket opens no section, so the key below it is not found. LastLineWithoutBreakCrlf ends in a
// CR alone, which must not become part of the value.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadTest,
    testing::Combine(testing::Values(
        ReadCase{"EmptyFile", "", "General", "Image", kFallback},
        ReadCase{"MissingSection", "[Other]\nImage=a.bmp\n", "General", "Image", kFallback},
        ReadCase{"MissingKey", "[General]\nZoom=2\n[Other]\nImage=a.bmp\n", "General", "Image", kFallback},
        ReadCase{"AmongOthers", "[Before]\nImage=b\n[General]\nZoom=2\nImage=/p/a.bmp\nTail=t\n[After]\nImage=c\n",
                 "General", "Image", "/p/a.bmp"},
        ReadCase{"NamesIgnoreCase", "[gEnErAl]\nIMAGE=a.bmp\n", "General", "Image", "a.bmp"},
        ReadCase{"CallerNamesIgnoreCase", "[General]\nImage=a.bmp\n", "GENERAL", "image", "a.bmp"},
        ReadCase{"NamePrefixesDoNotMatch", "[General2]\nImage=a\n[General]\nImages=b\nImag=c\n", "General", "Image",
                 kFallback},
        ReadCase{"BlanksAroundNamesAndValue", "  [ General ]  \n \t Image \t=  a b.bmp \t \n", "General", "Image",
                 "a b.bmp"},
        ReadCase{"DoubleQuotesRemoved", "[General]\nImage= \" a.bmp \" \n", "General", "Image", " a.bmp "},
        ReadCase{"SingleQuotesRemoved", "[General]\nImage='a.bmp'\n", "General", "Image", "a.bmp"},
        ReadCase{"OnlyOnePairRemoved", "[General]\nImage=\"\"a\"\"\n", "General", "Image", "\"a\""},
        ReadCase{"UnmatchedQuotesKept", "[General]\nImage=\"a.bmp'\n", "General", "Image", "\"a.bmp'"},
        ReadCase{"LoneQuoteKept", "[General]\nImage=\"\n", "General", "Image", "\""},
        ReadCase{"InnerQuotesKept", "[General]\nImage=say \"hi\"\n", "General", "Image", "say \"hi\""},
        ReadCase{"EmptyQuotesGiveEmpty", "[General]\nImage=\"\"\n", "General", "Image", ""},
        ReadCase{"EmptyValueIsNotMissing", "[General]\nImage=\n", "General", "Image", ""},
        ReadCase{"EqualsInValue", "[General]\nImage=a=b=c\n", "General", "Image", "a=b=c"},
        ReadCase{"WindowsLineEndings", "[Other]\r\nX=1\r\n[General]\r\nImage=C:\\p\\a.bmp\r\nZoom=2\r\n", "General",
                 "Image", "C:\\p\\a.bmp"},
        ReadCase{"LastLineWithoutBreak", "[General]\nImage=a.bmp", "General", "Image", "a.bmp"},
        ReadCase{"LastLineWithoutBreakCrlf", "[General]\r\nImage=a.bmp\r", "General", "Image", "a.bmp"},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF[General]\nImage=a.bmp\n", "General", "Image", "a.bmp"},
        ReadCase{"NonAsciiBytes", "[General]\nImage=/home/jürgen/Größe/日本.bmp\n", "General", "Image",
                 "/home/jürgen/Größe/日本.bmp"},
        ReadCase{"KeyBeforeAnySectionIgnored", "Image=top\n[General]\nZoom=1\n", "General", "Image", kFallback},
        ReadCase{"CommentedKeyIgnored", "[General]\n;Image=old\n  ; Image=older\n", "General", "Image", kFallback},
        ReadCase{"UnreadableLinesPassedOver",
                 "garbage\n[General\nImage=in unclosed\n[General]\nno equals here\nImage\n]\nImage=a.bmp\n",
                 "General", "Image", "a.bmp"},
        ReadCase{"HeaderWithTrailingText", "[General] ; main\nImage=a.bmp\n", "General", "Image", "a.bmp"},
        ReadCase{"FirstDuplicateKeyWins", "[General]\nImage=first\nImage=second\n", "General", "Image", "first"},
        ReadCase{"FirstDuplicateSectionWins", "[General]\nZoom=1\n[Other]\n[General]\nImage=second\n", "General",
                 "Image", kFallback},
        ReadCase{"LongValueCut", "[General]\nImage=" + kLong3000 + "\n", "General", "Image", kLong3000.substr(0, 2047)},
        ReadCase{"LongestValueWhole", "[General]\nImage=" + kLong2047 + "\n", "General", "Image", kLong2047},
        ReadCase{"QuotesRemovedBeforeCut", "[General]\nImage=\"" + kLong2047 + "\"\n", "General", "Image",
                 kLong2047},
        ReadCase{"LoneCrLineBreaks", "[Other]\rImage=x\r[General]\rZoom=1\rImage=a.bmp\rTail=t\r", "General", "Image",
                 "a.bmp"},
        ReadCase{"MixedLineBreaks", "[Other]\r\nImage=x\r[General]\nZoom=1\r\rImage=a.bmp\r\n", "General",
                 "Image", "a.bmp"}),
                     testing::ValuesIn(kLineBreaks)),
    [](const testing::TestParamInfo<std::tuple<ReadCase, const char*>>& row) {
      // The line break is added to keep names unique across the product, as in EmptyFileLf,
      // EmptyFileCrlf and EmptyFileCr.
      return std::string(std::get<0>(row.param).name) + LineBreakName(std::get<1>(row.param));
    });

// Covers three ways to have no readable file: none at the path, no folder for it to be in, and a
// folder at the path itself. None may raise an error out of ReadString.
TEST(IniReadFailureTest, FileThatCannotBeReadGivesTheFallbackAndCreatesNothing) {
  TempDir dir;
  fs::create_directory(dir / "folder.ini");
  const std::vector<std::string> paths = {dir / "velmora.ini", dir / "missing/velmora.ini", dir / "folder.ini"};
  // Taken after folder.ini is made, so that the comparison at the end shows only what reading did.
  const auto before = Snapshot(dir.path());
  for (const std::string& path : paths) {
    EXPECT_EQ(TIniFile(path).ReadString("General", "Image", kFallback), kFallback) << path;
  }
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// ---------------------------------------------------------------------------
// Writing

struct StoreCase {
  const char* name;
  std::optional<std::string> before;  // no file at all when empty
  // Both the value written and the value that must be read back, even where the file holds it in
  // quotes.
  std::string value;
  // The whole file expected afterwards, with LF standing for the row's line break as in the text
  // before.
  std::string after;
};

void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }

class IniStoreTest : public testing::TestWithParam<std::tuple<StoreCase, const char*>> {};

TEST_P(IniStoreTest, ChangesOnlyTheKeysLine) {
  const auto& [c, lineBreak] = GetParam();
  // A new file, or one without a line break yet, gets LF: it runs once.
  const bool ownBreaks = c.before && c.before->find('\r') != std::string::npos;
  // Without a break in the earlier text there is nothing to take the file's style from, and the
  // expected text expanded to CR LF or CR would not match the LF that is written.
  const bool hasBreak = c.before && c.before->find('\n') != std::string::npos;
  if ((ownBreaks || !hasBreak) && std::string(lineBreak) != "\n") GTEST_SKIP();
  TempDir dir;
  const std::string path = dir / "velmora.ini";
  // With no earlier text the folder stays empty, and WriteString has to create the file itself.
  if (c.before) WriteBytes(path, WithLineBreaks(*c.before, lineBreak));
  TIniFile(path).WriteString("General", "Image", c.value);
  EXPECT_EQ(FileContent(path), WithLineBreaks(c.after, lineBreak));
  // Reads through a new object, which proves that quotes added on writing are taken off again: "
  // v\t" is stored between double quotes and returned without them.
  EXPECT_EQ(TIniFile(path).ReadString("General", "Image", kFallback), c.value);
  EXPECT_EQ(Snapshot(dir.path()).size(), 1u) << "a file was left beside the settings file";
}

// A replaced line keeps everything up to its value: "  IMAGE = old value  " becomes "  IMAGE = v",
// with indent, spelling and blanks around the equals sign kept and the trailing blanks gone. An
// added key goes straight after the section's last key, or after the header if there is none,
// ahead of blank lines and comments. A last line without a break stays so when replaced, but gets
// one when something is added after it. In FirstLineBreakSetsTheNewOnes the first break is a CR,
// so the new line ends in CR while Zoom=2 keeps its LF.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniStoreTest,
    testing::Combine(testing::Values(
        StoreCase{"NewFile", std::nullopt, "/p/a.bmp", "[General]\nImage=/p/a.bmp\n"},
        StoreCase{"EmptyFile", "", "/p/a.bmp", "[General]\nImage=/p/a.bmp\n"},
        StoreCase{"NewSectionAtEnd", "[Other]\nA=1\n", "v", "[Other]\nA=1\n[General]\nImage=v\n"},
        StoreCase{"NewSectionAfterLastLineWithoutBreak", "[Other]\nA=1", "v", "[Other]\nA=1\n[General]\nImage=v\n"},
        StoreCase{"NewSectionCrlf", "[Other]\r\nA=1\r\n", "v", "[Other]\r\nA=1\r\n[General]\r\nImage=v\r\n"},
        StoreCase{"NewSectionWhenOnlyAPrefixMatches", "[General2]\nImage=x\n", "v",
                  "[General2]\nImage=x\n[General]\nImage=v\n"},
        StoreCase{"ReplaceAmongOthers",
                  "; settings\n[Other]\nImage=keep\n\n[general]\n  IMAGE = old value  \nZoom=2\n\n[General]\nImage=2nd\n",
                  "v", "; settings\n[Other]\nImage=keep\n\n[general]\n  IMAGE = v\nZoom=2\n\n[General]\nImage=2nd\n"},
        StoreCase{"ReplaceCrlf", "[General]\r\nImage=old\r\nZoom=2\r\n", "v", "[General]\r\nImage=v\r\nZoom=2\r\n"},
        StoreCase{"ReplaceOnlyFirstDuplicate", "[General]\nImage=a\nImage=b\n", "v", "[General]\nImage=v\nImage=b\n"},
        StoreCase{"ReplaceLastLineWithoutBreak", "[General]\nImage=old", "v", "[General]\nImage=v"},
        StoreCase{"ReplaceUnderHeaderWithComment", "[ General ] ; main\nImage = \"old\"\n", "v",
                  "[ General ] ; main\nImage = v\n"},
        StoreCase{"ReplaceKeepsByteOrderMark", "\xEF\xBB\xBF[General]\nImage=old\n", "v",
                  "\xEF\xBB\xBF[General]\nImage=v\n"},
        StoreCase{"ClearValue", "[General]\nImage=old\n", "", "[General]\nImage=\n"},
        StoreCase{"AddAfterLastKeyBeforeBlankLinesAndComments",
                  "[General]\nZoom=2\n; Other=its keys\n\n[Other]\nA=1\n", "v",
                  "[General]\nZoom=2\nImage=v\n; Other=its keys\n\n[Other]\nA=1\n"},
        StoreCase{"AddToSectionWithoutKeys", "[General]\n\n[Other]\nA=1\n", "v", "[General]\nImage=v\n\n[Other]\nA=1\n"},
        StoreCase{"AddAfterLastLineWithoutBreak", "[General]\nZoom=2", "v", "[General]\nZoom=2\nImage=v\n"},
        StoreCase{"AddCrlf", "[General]\r\nZoom=2\r\n\r\n", "v", "[General]\r\nZoom=2\r\nImage=v\r\n\r\n"},
        StoreCase{"KeyBeforeAnySectionIsNotTheKey", "Image=top\n[General]\nA=1\n", "v",
                  "Image=top\n[General]\nA=1\nImage=v\n"},
        StoreCase{"SurroundingBlanksQuoted", "[General]\nImage=old\n", " v\t", "[General]\nImage=\" v\t\"\n"},
        StoreCase{"QuotedValueQuotedAgain", "[General]\nImage=old\n", "'v'", "[General]\nImage=\"'v'\"\n"},
        StoreCase{"ReplaceLoneCr", "[Other]\rImage=x\r[General]\rImage=old\rZoom=2\r", "v",
                  "[Other]\rImage=x\r[General]\rImage=v\rZoom=2\r"},
        StoreCase{"NewSectionLoneCr", "[Other]\rA=1", "v", "[Other]\rA=1\r[General]\rImage=v\r"},
        StoreCase{"AddLoneCrAfterLastLineWithoutBreak", "[General]\rZoom=2", "v", "[General]\rZoom=2\rImage=v\r"},
        StoreCase{"FirstLineBreakSetsTheNewOnes", "[General]\rZoom=2\n", "v", "[General]\rZoom=2\nImage=v\r"}),
                     testing::ValuesIn(kLineBreaks)),
    [](const testing::TestParamInfo<std::tuple<StoreCase, const char*>>& row) {
      return std::string(std::get<0>(row.param).name) + LineBreakName(std::get<1>(row.param));
    });

class IniRoundTripTest : public testing::TestWithParam<std::string> {};

TEST_P(IniRoundTripTest, ValueComesBackUnchanged) {
  TempDir dir;
  const std::string path = dir / "velmora.ini";
  // The other section comes first and has the same key, so a search that ignored sections would
  // change or return the wrong line.
  WriteBytes(path, "[Other]\r\nImage=other\r\n[General]\r\nImage=old\r\n");
  TIniFile(path).WriteString("General", "Image", GetParam());
  EXPECT_EQ(TIniFile(path).ReadString("General", "Image", kFallback), GetParam());
  EXPECT_EQ(TIniFile(path).ReadString("Other", "Image", kFallback), "other");
}

// Holds values that reading would alter if they were stored bare, such as outer blanks and paired
// quotes, next to lone quotes and section or comment characters that need no care. The last one
// has the greatest length that is read back whole. Values with line breaks are absent because
// WriteString refuses them.
INSTANTIATE_TEST_SUITE_P(Values, IniRoundTripTest,
                         testing::Values("", "C:\\items\\sword.bmp", "/home/anna/Meine Bilder/Größe 1.bmp",
                                         "/tmp/日本語/画像 2.bmp", "  leading blanks", "trailing blanks  ",
                                         "\"both quoted\"", "'single'", "\"", "'", "a=b; c [d] #e",
                                         std::string(2047, 'z')));

// Two objects share one path, and each change made through the other object or directly on disk
// must be seen by the next call.
TEST(IniFileTest, HoldsNoValuesBetweenCalls) {
  TempDir dir;
  const std::string path = dir / "velmora.ini";
  TIniFile first(path);
  TIniFile second(path);
  EXPECT_EQ(first.ReadString("General", "Image", kFallback), kFallback);
  EXPECT_FALSE(fs::exists(path)) << "opening or reading created the file";

  second.WriteString("General", "Image", "from second");
  EXPECT_EQ(first.ReadString("General", "Image", kFallback), "from second");

  WriteBytes(path, "[General]\nImage=edited by hand\n");
  EXPECT_EQ(first.ReadString("General", "Image", kFallback), "edited by hand");
  // The write has to start from the file as it is now. Had the object kept what it read earlier,
  // "from second" would replace the text edited by hand.
  first.WriteString("General", "Zoom", "2");
  EXPECT_EQ(FileContent(path), "[General]\nImage=edited by hand\nZoom=2\n");
}

// ---------------------------------------------------------------------------
// Failed writes

enum class Obstacle { kNone, kNoFileYet, kMissingFolder, kFolderAtName };

struct FailureCase {
  const char* name;
  // Selects the path the write is aimed at, and for kFolderAtName also what is created there
  // first.
  Obstacle obstacle;
  std::string section;
  std::string key;
  std::string value;
  std::string reason;  // part of the message
};

class IniWriteFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(IniWriteFailureTest, RaisesAndChangesNothing) {
  const FailureCase& c = GetParam();
  TempDir dir;
  std::string path = dir / "velmora.ini";
  // This file exists in every case, even where the write goes elsewhere, so the snapshots also
  // show that a neighbouring file was left alone.
  WriteBytes(path, "[General]\r\nImage=old\r\n");
  if (c.obstacle == Obstacle::kNoFileYet) path = dir / "new.ini";
  if (c.obstacle == Obstacle::kMissingFolder) path = dir / "missing/velmora.ini";
  if (c.obstacle == Obstacle::kFolderAtName) {
    path = dir / "folder.ini";
    fs::create_directory(path);
  }
  // Has to follow the obstacle's setup, or the folder made for kFolderAtName would count as a
  // change.
  const auto before = Snapshot(dir.path());
  try {
    TIniFile(path).WriteString(c.section, c.key, c.value);
    ADD_FAILURE() << "no error raised";
  } catch (const EIniFileException& error) {
    // The message must name the path that was asked for, not that of some temporary file.
    EXPECT_NE(error.Message().find(path), std::string::npos) << error.Message();
    EXPECT_NE(error.Message().find(c.reason), std::string::npos) << error.Message();
  }
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// A line break is refused in section, key and value alike, since written as it is "a\n[Evil]"
// would start a section of its own. LineBreakIntoNewFile checks that the refusal leaves no empty
// file behind. The system reasons come from SystemErrorText, so they need not be spelled out here.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniWriteFailureTest,
    testing::Values(
        FailureCase{"MissingFolder", Obstacle::kMissingFolder, "General", "Image", "v", SystemErrorText(ENOENT)},
        FailureCase{"FolderAtName", Obstacle::kFolderAtName, "General", "Image", "v", SystemErrorText(EISDIR)},
        FailureCase{"LineFeedInValue", Obstacle::kNone, "General", "Image", "a\n[Evil]", "line break"},
        FailureCase{"CarriageReturnInValue", Obstacle::kNone, "General", "Image", "a\rb", "line break"},
        FailureCase{"CrlfInValue", Obstacle::kNone, "General", "Image", "a\r\n", "line break"},
        FailureCase{"LineBreakInKey", Obstacle::kNone, "General", "Ima\nge", "v", "line break"},
        FailureCase{"LineBreakInSection", Obstacle::kNone, "Gen\neral", "Image", "v", "line break"},
        FailureCase{"LineBreakIntoNewFile", Obstacle::kNoFileYet, "General", "Image", "\n", "line break"}),
    [](const testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

TEST(IniFailedWriteTest, FullDiskKeepsTheEarlierFile) {
  TempDir dir;
  const std::string path = dir / "velmora.ini";
  const std::string earlier = "[General]\nImage=old\n";
  WriteBytes(path, earlier);
  // The size limit stands in for a full disk; the child keeps it from this process.
  const int code = ExitCodeInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, writing past byte 512 fails with EFBIG instead of ending the process.
    // The 4000 byte value cannot fit, while the earlier file has only 20 bytes.
    const rlimit limit{512, 512};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return kCannotArrange;
    return ExpectWriteFailure(path, std::string(4000, 'v'), SystemErrorText(EFBIG));
  });
  // No skip here, unlike in the access rights test: a process needs no special rights to lower its
  // own limits.
  ASSERT_NE(code, kCannotArrange);
  EXPECT_EQ(code, kFailedAsExpected);
  EXPECT_EQ(FileContent(path), earlier);
  EXPECT_EQ(Snapshot(dir.path()).size(), 1u) << "a partly written file was left behind";
}

TEST(IniFailedWriteTest, FileWeMayNotWriteOrReadIsNotReplaced) {
  using fs::perms;
  // Write protection, and a file we could replace but not read back to update.
  for (const perms mode : {perms::owner_read | perms::group_read | perms::others_read,
                           perms::owner_write | perms::group_write | perms::others_write}) {
    TempDir dir;
    const std::string path = dir / "velmora.ini";
    const std::string earlier = "[General]\nImage=old\n";
    WriteBytes(path, earlier);
    // The folder stays writable so that only the file's own rights can stop the write.
    fs::permissions(dir.path(), perms::all);
    // Set only after the content is written, because the read-only mode would stop WriteBytes as
    // well.
    fs::permissions(path, mode);
    const bool root = ::getuid() == 0;
    const int code = ExitCodeInChild([&] {
      // Root may write anything, so the child gives up its rights first.
      constexpr uid_t kNobody = 65534;
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups. Leaving the extra groups in place could still grant access to the file.
      if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        return kCannotArrange;
      }
      const std::string probe = (fs::path(path).parent_path() / "probe").string();
      // Proves that the child can reach the folder and create files in it. Otherwise EACCES could
      // come from the folder, and the test would pass without the file's own rights being tried.
      const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) return kCannotArrange;
      ::close(fd);
      ::unlink(probe.c_str());
      return ExpectWriteFailure(path, "v", SystemErrorText(EACCES));
    });
    // The skip leaves the whole test, so a mode still to come is not tried either.
    if (code == kCannotArrange) GTEST_SKIP() << "cannot run a child without write rights here";
    EXPECT_EQ(code, kFailedAsExpected) << static_cast<int>(mode);
    // A file swapped for a new one would probably carry other rights, so the mode is compared
    // before the next line changes it.
    EXPECT_EQ(fs::status(path).permissions() & perms::all, mode);
    // The second mode allows writing only, so this process needs the read right added before it
    // can compare the content.
    fs::permissions(path, perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(FileContent(path), earlier);
    // Also shows that the child's probe file is gone.
    EXPECT_EQ(Snapshot(dir.path()).size(), 1u);
  }
}

}  // namespace
