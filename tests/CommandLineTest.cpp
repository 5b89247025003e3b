// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Reading velmora-cut's arguments.
#include <gtest/gtest.h>

#include "cli/CommandLine.h"

namespace {

using cli::CommandLine;
using cli::ParseCommandLine;
using cli::PickPoint;
using Action = CommandLine::Action;

struct Case {
  std::vector<std::string> arguments;
  Action action;
  // For Cut: what the options must hold.
  bool clearBorder = false;
  std::optional<PickPoint> pick = std::nullopt;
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
  ASSERT_EQ(result.action, c.action) << result.error;
  if (c.action == Action::UsageError) {
    EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << "one line";
  }
  if (c.action != Action::Cut) return;
  EXPECT_EQ(result.options.clearBorder, c.clearBorder);
  EXPECT_EQ(result.options.pick, c.pick);
  EXPECT_EQ(result.options.colourText, c.colourText);
  EXPECT_EQ(result.options.quiet, c.quiet);
  EXPECT_EQ(result.options.pictures, c.pictures);
}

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
  struct BatchCase {
    std::vector<std::string> arguments;
    int stripWidth;
    std::optional<std::string> outputDir;
    int jobs;
    bool removeStale;
    bool json;
    bool quiet;
  };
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
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLine result = ParseCommandLine(c.arguments);
    ASSERT_EQ(result.action, Action::Cut) << result.error;
    EXPECT_EQ(result.options.stripWidth, c.stripWidth);
    EXPECT_EQ(result.options.outputDir, c.outputDir);
    EXPECT_EQ(result.options.jobs, c.jobs);
    EXPECT_EQ(result.options.removeStale, c.removeStale);
    EXPECT_EQ(result.options.json, c.json);
    EXPECT_EQ(result.options.quiet, c.quiet);
    EXPECT_EQ(result.options.pictures, std::vector<std::string>{"a.bmp"});
  }
}

TEST(ParseBatchOptions, OutOfRangeOrMissingValuesAreUsageErrors) {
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
    EXPECT_NE(result.error.find(error), std::string::npos) << result.error;
  }
}

TEST(VelmoraCutTexts, HelpNamesEveryOptionAndVersionNamesTheProgram) {
  const std::string help = cli::HelpText();
  for (const char* option : {"--clear-border", "--pick X,Y", "--colour TEXT", "--quiet", "--help", "--version",
                             "-w, --width N", "-o, --output-dir DIR", "--remove-stale", "--json", "-j, --jobs N"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  EXPECT_TRUE(help.starts_with("Usage: velmora-cut [OPTION]... PICTURE...\n"));
  EXPECT_TRUE(cli::VersionText().starts_with("velmora-cut (Velmora) "));
}

}  // namespace
