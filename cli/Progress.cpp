// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/Progress.h"

#include <sys/ioctl.h>

#include <cstdio>
#include <ostream>

#include "cli/ShownNames.h"

namespace cli {

// Keeps one line on a stream that shows how far a batch has come. ProgressText makes the text and
// cuts it to the width; Draw writes it over the last one, and Clear blanks it. Both rely on
// drawn_, the length last written.
std::string ProgressText(const ProgressState& state, double seconds, int columns) {
  char rate[32];
  // 5000000 bytes in 2 seconds give 2.5; no time yet gives 0.0, not a division by zero.
  std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? static_cast<double>(state.bytes) / 1e6 / seconds : 0.0);
  std::string text = std::to_string(state.picturesDone) + " of " + std::to_string(state.pictures) + " pictures, " +
                     std::to_string(state.strips) + (state.strips == 1 ? " strip, " : " strips, ") + rate + " MB/s";
  if (!state.current.empty()) text += ", " + ShownName(state.current);
  // One column stays free, so 80 columns leave room for 79 bytes.
  const auto room = static_cast<std::size_t>(columns > 1 ? columns - 1 : 1);
  if (text.size() > room) {
    std::size_t end = room;
    // Never end inside a UTF-8 character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
  }
  return text;
}

ProgressLine::ProgressLine(std::ostream& err, bool shown, int columns) : err_(err), shown_(shown), columns_(columns) {}

void ProgressLine::Draw(const ProgressState& state) {
  if (!shown_) return;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const std::string text = ProgressText(state, seconds, columns_);
  err_ << '\r' << text;
  // Spaces cover the rest of a longer old text; writing the text again puts the cursor back at its
  // end.
  if (drawn_ > text.size()) err_ << std::string(drawn_ - text.size(), ' ') << '\r' << text;
  err_.flush();
  drawn_ = text.size();
}

void ProgressLine::Clear() {
  if (!shown_ || drawn_ == 0) return;
  err_ << '\r' << std::string(drawn_, ' ') << '\r';
  err_.flush();
  drawn_ = 0;
}

int TerminalColumns(int fd) {
  winsize size{};
  // Fails when fd is no terminal.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace cli
