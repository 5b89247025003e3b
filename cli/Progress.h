// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The line that shows how far a batch has come, redrawn in place on a terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>

namespace cli {

struct ProgressState {
  int picturesDone = 0;
  int pictures = 0;
  long long strips = 0;
  std::size_t bytes = 0;
  std::string current;  // the picture in hand, as given
};

// "3 of 200 pictures, 57 strips, 12.3 MB/s, sword.bmp", at most columns - 1
// bytes long so that the terminal never wraps it (the name is cut short first).
std::string ProgressText(const ProgressState& state, double seconds, int columns);

// Draws the line on err with a carriage return before it, padding over what
// a longer line left; Clear blanks it before other text is written. Does
// nothing when not shown.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool shown, int columns);
  void Draw(const ProgressState& state);
  void Clear();

 private:
  std::ostream& err_;
  bool shown_;
  int columns_;
  std::size_t drawn_ = 0;  // length of the line on the screen
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The width of the terminal on the file descriptor, or 80 when it says none.
int TerminalColumns(int fd);

}  // namespace cli
