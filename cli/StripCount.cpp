/*
 * Works out how many strips a picture gives, and turns the mode for the leftover columns into its
 * word and back. Both lookups search one table, so they cannot disagree.
 */
#include "cli/StripCount.h"

#include <array>
#include <utility>

namespace cli {

namespace {

constexpr std::array<std::pair<LastStrip, std::string_view>, 4> kWords = {{
    {LastStrip::Pad, "pad"},
    {LastStrip::Fit, "fit"},
    {LastStrip::Keep, "keep"},
    {LastStrip::Drop, "drop"},
}};

}  // namespace

int StripCount(int width, int stripWidth, int overlap, LastStrip last) {
  if (width < stripWidth) return last == LastStrip::Drop ? 0 : 1;
  // Each strip after the first brings this many new columns.
  const int step = stripWidth - overlap;
  // Width 100, strips of 40 and overlap 10 give 90 / 30 = 3 whole strips: Pad makes 4, the others
  // 3. At width 110 a remainder of 10 makes Fit and Keep 4 too.
  const int whole = (width - overlap) / step;
  switch (last) {
    case LastStrip::Pad:
      return whole + 1;
    case LastStrip::Fit:
    case LastStrip::Keep:
      return whole + ((width - overlap) % step != 0 ? 1 : 0);
    case LastStrip::Drop:
      break;
  }
  return whole;
}

std::string_view LastStripWord(LastStrip last) {
  for (const auto& [mode, word] : kWords) {
    if (mode == last) return word;
  }
  return {};
}

std::optional<LastStrip> LastStripOfWord(std::string_view word) {
  for (const auto& [mode, known] : kWords) {
    if (known == word) return mode;
  }
  return std::nullopt;
}

}  // namespace cli
