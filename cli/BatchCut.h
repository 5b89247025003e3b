// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Cutting a list of pictures, several at once, as the window would cut each.
#pragma once

#include <iosfwd>

#include "cli/CommandLine.h"

namespace cli {

// Where the batch writes and how it shows progress.
struct BatchOutput {
  std::ostream& out;
  std::ostream& err;
  // Draw a progress line on err (a terminal of that many columns) while the batch runs.
  bool progress = false;
  int columns = 80;
};

// Loads, optionally clears the border of, and cuts each picture, up to
// options.jobs at a time; reports each on out and any warning or failure on
// err, in the order the pictures were given, and goes on with the next after
// a failure. Returns 0 when every picture was cut, 1 otherwise, and 2, having
// cut nothing, when the output folder is missing or two pictures would write
// the same strips.
int CutPictures(const Options& options, const BatchOutput& output);

}  // namespace cli
