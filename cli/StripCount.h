// How many strips a picture is cut into.
#pragma once

#include <optional>
#include <string_view>

namespace cli {

// What becomes of the columns at the picture's right that do not fill a
// whole strip.
enum class LastStrip {
  Pad,   // the last strip is filled out with white, as the window cuts
  Fit,   // the last strip is moved left to end at the picture's right edge
  Keep,  // the last strip is as narrow as what is left
  Drop,  // they are left out
};

// The strips of a picture `width` pixels wide, each stripWidth wide and
// sharing `overlap` columns with the one before, for 0 <= overlap <
// stripWidth. Padded, there is always some white at the right, so a picture
// that fills its strips gets one more. A picture narrower than a strip gives
// one strip, or none when the rest is dropped.
int StripCount(int width, int stripWidth, int overlap, LastStrip last);

// The words --last takes: pad, fit, keep and drop.
std::string_view LastStripWord(LastStrip last);
std::optional<LastStrip> LastStripOfWord(std::string_view word);

}  // namespace cli
