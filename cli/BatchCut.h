// Cutting a list of pictures one after the other, as the window would.
#pragma once

#include <iosfwd>

#include "cli/CommandLine.h"

namespace cli {

// Loads, optionally clears the border of, and cuts each picture in turn;
// reports each on out and any warning or failure on err, then goes on with
// the next. Returns 0 when every picture was cut, 1 otherwise.
int CutPictures(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace cli
