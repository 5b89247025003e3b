// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Reading velmora-cut's arguments.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli/CommandLine.h"

namespace {

using cli::CommandLine;
using cli::ParseCommandLine;
using cli::PickPoint;
using Action = CommandLine::Action;

// Members after action have defaults, so a row for help or version can stop there, while a usage
// error fills in the rest to reach its message.
struct Case {
  std::vector<std::string> arguments;
  Action action;
  // For Cut: what the options must hold.
  bool clearBorder = false;
  // Empty when no point was picked, which differs from the point 0,0.
  std::optional<PickPoint> pick = std::nullopt;
  // Empty when the option was not given. An option given with an empty value, as in "--color=",
  // holds an empty string instead, and the comparison below tells the two apart.
  std::optional<std::string> colourText = std::nullopt;
  bool quiet = false;
  std::vector<std::string> pictures = {};
  // For a usage error: a part of its message.
  std::string error = "";
};

class ParseCommandLineTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParseCommandLineTest, GivesTheActionAndOptions) {
  const Case& c = GetParam();
  const CommandLine result = ParseCommandLine(c.arguments);
  // The action is checked first and ends the test when wrong, since the options mean little then;
  // the parser's own message is printed to show why.
  ASSERT_EQ(result.action, c.action) << result.error;
  if (c.action == Action::UsageError) {
    // Rows hold only a part of the message, so the rest of the wording can change without touching
    // them.
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << "one line";
  }
  // For help, version and usage errors nothing is asked of the options.
  if (c.action != Action::Cut) return;
  EXPECT_EQ(result.options.clearBorder, c.clearBorder);
  EXPECT_EQ(result.options.pick, c.pick);
  EXPECT_EQ(result.options.colourText, c.colourText);
  EXPECT_EQ(result.options.quiet, c.quiet);
  EXPECT_EQ(result.options.pictures, c.pictures);
}

// An empty pair of braces in the third or fourth place is an option not given. A coordinate may
// have one sign, so "+3,-0" is the point 3,0, while "3,+-4" is refused, as are a leading space and
// a number too large for an int. "--c" is ambiguous because it begins both --clear-border and
// --colour, while "--cl" fits only the first. --pick and --colour each need --clear-border, and
// exclude one another.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ParseCommandLineTest,
    ::testing::Values(
        // Pictures in order, options anywhere among them.
        Case{{"a.bmp", "b.ico"}, Action::Cut, false, {}, {}, false, {"a.bmp", "b.ico"}},
        Case{{"a.bmp", "--clear-border", "b.bmp", "-q"}, Action::Cut, true, {}, {}, true, {"a.bmp", "b.bmp"}},
        // Values after "=" or as the next argument, negative coordinates too.
        Case{{"--clear-border", "--pick", "-1,5", "a.bmp"}, Action::Cut, true, PickPoint{-1, 5}, {}, false, {"a.bmp"}},
        Case{{"--clear-border", "--pick=+3,-0", "a.bmp"}, Action::Cut, true, PickPoint{3, 0}, {}, false, {"a.bmp"}},
        Case{{"--clear-border", "--colour", "$FF", "a.bmp"}, Action::Cut, true, {}, "$FF", false, {"a.bmp"}},
        Case{{"--clear-border", "--color=", "a.bmp"}, Action::Cut, true, {}, "", false, {"a.bmp"}},
        // The last of a repeated option counts.
        Case{{"--clear-border", "--pick=1,1", "--pick=2,3", "a.bmp"}, Action::Cut, true, PickPoint{2, 3}, {}, false,
             {"a.bmp"}},
        // Unique beginnings of long options; "--colo" fits colour and color, which are one option.
        Case{{"--cl", "--colo", "0", "--qu", "a.bmp"}, Action::Cut, true, {}, "0", true, {"a.bmp"}},
        // "--" ends the options; a lone "-" is a picture name.
        Case{{"--", "--help", "-q"}, Action::Cut, false, {}, {}, false, {"--help", "-q"}},
        Case{{"-"}, Action::Cut, false, {}, {}, false, {"-"}},
        // Help and version win over whatever follows; short options cluster.
        Case{{"a.bmp", "--help", "--bogus"}, Action::ShowHelp},
        Case{{"-qh"}, Action::ShowHelp},
        Case{{"--vers"}, Action::ShowVersion},
        Case{{"-V", "a.bmp"}, Action::ShowVersion},
        // Usage errors, each naming what is wrong.
        Case{{}, Action::UsageError, false, {}, {}, false, {}, "no picture given"},
        Case{{"-q", "--"}, Action::UsageError, false, {}, {}, false, {}, "no picture given"},
        Case{{"--bogus", "a.bmp"}, Action::UsageError, false, {}, {}, false, {}, "unrecognized option '--bogus'"},
        Case{{"-x", "a.bmp"}, Action::UsageError, false, {}, {}, false, {}, "invalid option -- 'x'"},
        Case{{"--c", "a.bmp"}, Action::UsageError, false, {}, {}, false, {}, "option '--c' is ambiguous"},
        Case{{"a.bmp", "--clear-border", "--pick"}, Action::UsageError, false, {}, {}, false, {},
             "option '--pick' requires an argument"},
        Case{{"--quiet=yes", "a.bmp"}, Action::UsageError, false, {}, {}, false, {},
             "option '--quiet' doesn't allow an argument"},
        Case{{"--clear-border", "--pick", "3", "a.bmp"}, Action::UsageError, false, {}, {}, false, {}, "X,Y"},
        Case{{"--clear-border", "--pick", "3,+-4", "a.bmp"}, Action::UsageError, false, {}, {}, false, {}, "X,Y"},
        Case{{"--clear-border", "--pick", "1,99999999999", "a.bmp"}, Action::UsageError, false, {}, {}, false, {},
             "X,Y"},
        Case{{"--clear-border", "--pick", " 1,2", "a.bmp"}, Action::UsageError, false, {}, {}, false, {}, "X,Y"},
        Case{{"--pick=0,0", "a.bmp"}, Action::UsageError, false, {}, {}, false, {}, "add --clear-border"},
        Case{{"--colour=0", "a.bmp"}, Action::UsageError, false, {}, {}, false, {}, "add --clear-border"},
        Case{{"--clear-border", "--pick=0,0", "--colour=0", "a.bmp"}, Action::UsageError, false, {}, {}, false, {},
             "cannot be used together"}));

// The batch options: values joined or apart, in clusters of short options.
TEST(ParseBatchOptions, GivesWidthFolderJobsAndSwitches) {
  // The values a row must give. A width of 44 and 0 jobs are what the parser leaves when the
  // options are absent. As "-j 0" is refused on the command line, 0 jobs can only mean that no
  // number was given.
  struct BatchCase {
    std::vector<std::string> arguments;
    int stripWidth;
    std::optional<std::string> outputDir;
    int jobs;
    bool removeStale;
    bool json;
    bool quiet;
  };
  // An option that needs a value takes the next argument whatever it looks like, so "--output-dir
  // -q" gives a folder named -q and leaves quiet off. In a cluster, the first letter that needs a
  // value takes the rest of it: "-qj2" is quiet with 2 jobs. When nothing is left, as in "-qo x",
  // it takes the next argument. The second and third rows also hold the lowest width and the
  // highest width and job count allowed.
  const BatchCase cases[] = {
      {{"a.bmp"}, 44, {}, 0, false, false, false},
      {{"-w", "1", "-o", "out", "-j", "3", "a.bmp"}, 1, "out", 3, false, false, false},
      {{"-w65536", "-oout/", "-j1024", "a.bmp"}, 65536, "out/", 1024, false, false, false},
      {{"--width=7", "--output-dir", "-q", "--jobs=2", "a.bmp"}, 7, "-q", 2, false, false, false},
      {{"-qj2", "--remove-stale", "--json", "a.bmp"}, 44, {}, 2, true, true, true},
      {{"-qo", "x", "a.bmp", "-w", "5"}, 5, "x", 0, false, false, true},
      {{"--rem", "--js", "a.bmp"}, 44, {}, 0, true, true, false},
  };
  for (const BatchCase& c : cases) {
    // The arguments are printed with a failure, since the rows have no names.
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLine result = ParseCommandLine(c.arguments);
    ASSERT_EQ(result.action, Action::Cut) << result.error;
    EXPECT_EQ(result.options.stripWidth, c.stripWidth);
    EXPECT_EQ(result.options.outputDir, c.outputDir);
    EXPECT_EQ(result.options.jobs, c.jobs);
    EXPECT_EQ(result.options.removeStale, c.removeStale);
    EXPECT_EQ(result.options.json, c.json);
    EXPECT_EQ(result.options.quiet, c.quiet);
    // Every row has the same single picture, so a value wrongly left among the pictures, or a
    // picture taken as a value, shows here.
    EXPECT_EQ(result.options.pictures, std::vector<std::string>{"a.bmp"});
  }
}

TEST(ParseBatchOptions, OutOfRangeOrMissingValuesAreUsageErrors) {
  // The widths 0 and 65537 lie just outside the range 1 to 65536, and the job counts 0 and 1025
  // just outside 1 to 1024. These numbers are digits only: a space or a sign is refused, even the
  // plus that --pick accepts. The message names the option as it was written, -w or --width. "--j"
  // could be --jobs or --json, so it is refused too.
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"-w", "0", "a.bmp"}, "invalid strip width '0' for -w: give a number from 1 to 65536"},
      {{"--width=65537", "a.bmp"}, "invalid strip width '65537' for --width"},
      {{"-w", " 3", "a.bmp"}, "invalid strip width ' 3'"},
      {{"-w", "-3", "a.bmp"}, "invalid strip width '-3'"},
      {{"-w", "+3", "a.bmp"}, "invalid strip width '+3'"},
      {{"-j", "0", "a.bmp"}, "invalid number of jobs '0' for -j: give a number from 1 to 1024"},
      {{"--jobs", "1025", "a.bmp"}, "invalid number of jobs '1025'"},
      {{"-o", "", "a.bmp"}, "empty folder name for -o"},
      {{"a.bmp", "-qw"}, "option requires an argument -- 'w'"},
      {{"--j", "a.bmp"}, "option '--j' is ambiguous"},
      {{"--json=yes", "a.bmp"}, "option '--json' doesn't allow an argument"},
  };
  for (const auto& [arguments, error] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const CommandLine result = ParseCommandLine(arguments);
    ASSERT_EQ(result.action, Action::UsageError);
    // Most rows give just the beginning of the message, so it is searched for and not compared
    // whole.
    EXPECT_NE(result.error.find(error), std::string::npos) << result.error;
  }
}

// Each parse starts afresh, though getopt keeps its place between calls: one
// that stopped inside a cluster of letters must not go on in the next.
TEST(ParseCommandLineAgain, ForgetsWhereTheLastParseStopped) {
  // Most of these end with something unread. "-hq" stops at h with q left in the cluster, "-qx"
  // stops at x with a whole argument to come, and "-jq" fails because q is taken as the number of
  // jobs. The last one is read to its end, but its "--" turns "-q" into a picture name.
  const std::vector<std::vector<std::string>> stoppedEarly = {
      {"-hq", "x.bmp"}, {"-Vqw", "9"}, {"-qx", "-q"}, {"-jq"}, {"--bogus", "-q"}, {"x.bmp", "--", "-q"}};
  for (const std::vector<std::string>& first : stoppedEarly) {
    SCOPED_TRACE(testing::PrintToString(first));
    // The result is dropped on purpose; only what the call leaves behind in getopt matters.
    ParseCommandLine(first);
    // The second parse has one plain argument, so anything carried over would show as quiet set,
    // another width, or a missing or extra picture.
    const CommandLine again = ParseCommandLine({"b.bmp"});
    ASSERT_EQ(again.action, Action::Cut) << again.error;
    EXPECT_FALSE(again.options.quiet);
    EXPECT_EQ(again.options.stripWidth, 44);
    EXPECT_EQ(again.options.pictures, std::vector<std::string>{"b.bmp"});
  }
}

// Options after the pictures are ours to allow, whatever the environment
// asks of getopt.
TEST(ParseCommandLineAgain, TakesOptionsAfterPicturesUnderPosixlyCorrect) {
  ::setenv("POSIXLY_CORRECT", "1", 1);
  // With this variable set, getopt stops at the first argument that is not an option, and "-q" and
  // "--width=9" would end up as pictures. It is removed straight after the parse, before any check
  // that could leave the test early and so pass it on to later tests.
  const CommandLine result = ParseCommandLine({"a.bmp", "-q", "b.bmp", "--width=9"});
  ::unsetenv("POSIXLY_CORRECT");
  ASSERT_EQ(result.action, Action::Cut) << result.error;
  EXPECT_TRUE(result.options.quiet);
  EXPECT_EQ(result.options.stripWidth, 9);
  EXPECT_EQ(result.options.pictures, (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

// Names are bytes; after "--" nothing is an option, and a lone "-" never is.
TEST(ParseCommandLineAgain, KeepsOddPictureNamesAsGiven) {
  // Of these nine arguments seven are pictures. The "-q" comes before the first "--" and is an
  // option, and that "--" itself is dropped. After it "-w" and "--json" are names, and so is the
  // second "--". The empty argument is kept as well.
  const std::vector<std::string> arguments = {"\xff\xfe.bmp", "-", "-q", "", "--", "-w", "--json", "-", "--"};
  const CommandLine result = ParseCommandLine(arguments);
  ASSERT_EQ(result.action, Action::Cut) << result.error;
  EXPECT_TRUE(result.options.quiet);
  EXPECT_FALSE(result.options.json);
  // The width is still 44, so the "-w" after "--" did not take "--json" as its value.
  EXPECT_EQ(result.options.stripWidth, 44);
  EXPECT_EQ(result.options.pictures,
            (std::vector<std::string>{"\xff\xfe.bmp", "-", "", "-w", "--json", "-", "--"}));
}

// The option named in an error is the one that is wrong, even when the
// argument before it was another option; values are shown on one line.
TEST(ParseCommandLineAgain, NamesTheOptionAtFault) {
  // The bad letter is named whether it comes first or last in its cluster. A shortened name that
  // fits one option is reported in full, "--wid" as '--width', while an ambiguous one is repeated
  // as typed with the options it could mean. The line break in "1\n2" appears in shell quoting, as
  // a backslash and an n, which keeps the message on one line.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--json", "-xq", "a.bmp"}, "invalid option -- 'x'"},
      {{"--json", "-qx", "a.bmp"}, "invalid option -- 'x'"},
      {{"-q", "--json=1", "a.bmp"}, "option '--json' doesn't allow an argument"},
      {{"-q", "--wid"}, "option '--width' requires an argument"},
      {{"-q", "--color"}, "option '--color' requires an argument"},
      {{"-q", "--c", "a.bmp"}, "option '--c' is ambiguous; possibilities: '--clear-border' '--colour' '--color'"},
      {{"-q", "--widths=3", "a.bmp"}, "unrecognized option '--widths'"},
      {{"-q", "-w", "1\n2", "a.bmp"}, "invalid strip width '1'$'\\n''2' for -w: give a number from 1 to 65536"},
      {{"--output-dir=", "a.bmp"}, "empty folder name for --output-dir"},
  };
  for (const auto& [arguments, error] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const CommandLine result = ParseCommandLine(arguments);
    ASSERT_EQ(result.action, Action::UsageError);
    // Whole messages are compared here, so that no other option can be named beside the right one.
    EXPECT_EQ(result.error, error);
  }
}

// How the strips end, overlap and are named; without them, as always.
TEST(ParseSlicingOptions, GivesLastOverlapAndNames) {
  struct SlicingCase {
    std::vector<std::string> arguments;
    cli::LastStrip last;
    int overlap;
    // The template as text, kept unexpanded.
    std::string names;
  };
  // The last of a repeated option counts, also when one is shortened, so "--la drop --last fit"
  // gives fit. An overlap of 50 would be too large for the default width of 44, yet it is accepted
  // with a later "-w60", so the two can only be compared once all arguments are read. A width of 1
  // leaves 0 as the only overlap. A template may contain no {n}, as far as its row with {n:auto}
  // shows, provided some number field is there.
  const SlicingCase cases[] = {
      {{"a.bmp"}, cli::LastStrip::kPad, 0, "{}.part{n}.bmp"},
      {{"--last=keep", "a.bmp"}, cli::LastStrip::kKeep, 0, "{}.part{n}.bmp"},
      {{"a.bmp", "--la", "drop", "--last", "fit"}, cli::LastStrip::kFit, 0, "{}.part{n}.bmp"},
      {{"--last", "pad", "a.bmp"}, cli::LastStrip::kPad, 0, "{}.part{n}.bmp"},
      // The overlap is held to the width wherever either stands.
      {{"--overlap", "43", "a.bmp"}, cli::LastStrip::kPad, 43, "{}.part{n}.bmp"},
      {{"--overlap=50", "a.bmp", "-w60"}, cli::LastStrip::kPad, 50, "{}.part{n}.bmp"},
      {{"-w", "1", "--ov=0", "a.bmp"}, cli::LastStrip::kPad, 0, "{}.part{n}.bmp"},
      {{"--name", "{/.}-{n:auto}.bmp", "a.bmp"}, cli::LastStrip::kPad, 0, "{/.}-{n:auto}.bmp"},
      {{"--name", "{}.part{n}.bmp", "a.bmp"}, cli::LastStrip::kPad, 0, "{}.part{n}.bmp"},
      {{"--na={{-{n}", "--name", "-{n}", "a.bmp"}, cli::LastStrip::kPad, 0, "-{n}"},
  };
  for (const SlicingCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLine result = ParseCommandLine(c.arguments);
    ASSERT_EQ(result.action, Action::Cut) << result.error;
    EXPECT_EQ(result.options.last, c.last);
    EXPECT_EQ(result.options.overlap, c.overlap);
    EXPECT_EQ(result.options.stripNames.Text(), c.names);
    // Being the default goes by the text: the row that gives "{}.part{n}.bmp" by hand counts as
    // the default too.
    EXPECT_EQ(result.options.stripNames.IsDefault(), c.names == "{}.part{n}.bmp");
    EXPECT_EQ(result.options.pictures, std::vector<std::string>{"a.bmp"});
  }
}

TEST(ParseSlicingOptions, RefusesWrongValuesNamingTheOption) {
  // The highest overlap named in a message is the width less one: 43 for 44, 9 for 10 and 0 for 1.
  // An overlap of 65536 is refused as a value in itself, even beside the greatest width, and so
  // gets the other message. Values of --last must match in case, so "Pad" is wrong. "--o" fits
  // both --overlap and --output-dir, while the "--ov" used above fits one.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--last=Pad", "a.bmp"}, "invalid value 'Pad' for --last: give pad, fit, keep or drop"},
      {{"--last", "", "a.bmp"}, "invalid value '' for --last: give pad, fit, keep or drop"},
      {{"a.bmp", "--last"}, "option '--last' requires an argument"},
      {{"--overlap", "44", "a.bmp"},
       "overlap 44 for --overlap is not below the strip width 44: give a number from 0 to 43"},
      {{"--overlap", "10", "-w", "10", "a.bmp"},
       "overlap 10 for --overlap is not below the strip width 10: give a number from 0 to 9"},
      {{"-w1", "--overlap", "1", "a.bmp"},
       "overlap 1 for --overlap is not below the strip width 1: give a number from 0 to 0"},
      {{"--overlap=-1", "a.bmp"},
       "invalid overlap '-1' for --overlap: give a number from 0 to one less than the strip width"},
      {{"--overlap", "65536", "-w", "65536", "a.bmp"}, "invalid overlap '65536' for --overlap"},
      {{"--overlap", "x", "a.bmp"}, "invalid overlap 'x' for --overlap"},
      {{"--name", "{x}.bmp", "a.bmp"}, "invalid template '{x}.bmp' for --name: unknown field {x}"},
      {{"--name={n", "a.bmp"}, "invalid template '{n' for --name: a '{' is not closed"},
      {{"--name", "a}{n}", "a.bmp"}, "invalid template 'a}{n}' for --name: a '}' closes no '{'"},
      {{"--name", "", "a.bmp"}, "invalid template '' for --name: it is empty"},
      {{"--name", "{n:0}", "a.bmp"}, "invalid template '{n:0}' for --name: the number's width"},
      {{"--o", "x", "a.bmp"}, "option '--o' is ambiguous; possibilities: '--overlap' '--output-dir'"},
  };
  for (const auto& [arguments, error] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const CommandLine result = ParseCommandLine(arguments);
    ASSERT_EQ(result.action, Action::UsageError);
    // Only the beginning is compared, as some rows leave out the end of the message; it must still
    // start with the value and option at fault.
    EXPECT_TRUE(result.error.starts_with(error)) << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos);
  }
}

TEST(VelmoraCutTexts, HelpNamesEveryOptionAndVersionNamesTheProgram) {
  const std::string help = cli::HelpText();
  // Each entry is searched for as written, with its short form and the name of its value where
  // listed, so changing either in the help text means changing it here.
  for (const char* option : {"--clear-border", "--pick X,Y", "--colour TEXT", "--quiet", "--help", "--version",
                             "-w, --width N", "-o, --output-dir DIR", "--remove-stale", "--json", "-j, --jobs N",
                             "--last MODE", "--overlap N", "--name TEMPLATE"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // The line break is part of the comparison, so nothing may follow on the usage line.
  EXPECT_TRUE(help.starts_with("Usage: velmora-cut [OPTION]... PICTURE...\n"));
  // The text is compared up to the space after the name, and what follows is left open.
  EXPECT_TRUE(cli::VersionText().starts_with("velmora-cut (Velmora) "));
}

}  // namespace
