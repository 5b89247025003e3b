// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// What velmora-cut is asked to do, read from its arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/LastStripWords.h"
#include "cli/StripNames.h"

namespace cli {

// A pixel of the loaded picture whose colour becomes the border colour.
struct PickPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const PickPoint&, const PickPoint&) = default;
};

struct Options {
  bool clearBorder = false;
  // At most one of these; neither means white.
  std::optional<PickPoint> pick;
  std::optional<std::string> colourText;
  // How far each channel of a border pixel may be from the border colour.
  int tolerance = 0;
  bool quiet = false;
  // Strips this many pixels wide, from 1 to kMaxStripWidth.
  int stripWidth = 44;
  // What becomes of the columns at the right that fill no whole strip.
  LastStrip last = LastStrip::kPad;
  // Columns each strip shares with the one before, below stripWidth.
  int overlap = 0;
  // The strips' paths, from the picture's; with outputDir, below it.
  StripNames stripNames;
  // The folder the strips go below, at the picture's own path; none: beside
  // the picture.
  std::optional<std::string> outputDir;
  // Remove the strips of an earlier cut numbered past the new ones.
  bool removeStale = false;
  // One JSON object a picture on standard output instead of the sentence.
  bool json = false;
  // Pictures cut at once; 0 for one a core.
  int jobs = 0;
  std::vector<std::string> pictures;
};

inline constexpr int kMaxStripWidth = 65536;
inline constexpr int kMaxJobs = 1024;
inline constexpr int kMaxTolerance = 255;

struct CommandLine {
  enum class Action { Cut, ShowHelp, ShowVersion, UsageError };
  Action action = Action::Cut;
  Options options;
  // For a usage error: what is wrong, in one line.
  std::string error;
};

// Reads the arguments (without the program's name) with getopt_long, in the
// usual GNU way: options may come before, between or after the pictures;
// "--" ends them; long options take "=VALUE" or the next argument and may be
// shortened to any unique prefix. Not to be called while anything else in the
// process uses getopt.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

std::string HelpText();
std::string VersionText();

}  // namespace cli
