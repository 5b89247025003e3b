// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Strips an earlier cut left past the last one a new cut wrote.
#pragma once

#include <functional>
#include <string>

namespace cli {

// The path of a picture's strip `number`.
using StripNamer = std::function<std::string(int number)>;

// Strips first to first + count - 1 of a picture.
struct StaleStrips {
  int first = 0;
  int count = 0;
};

// The strips numbered from written + 1 on, as long as the numbers follow each
// other without a gap: a cut writes its strips from 1 on without gaps, so a
// gap ends what any one earlier cut can have left. A folder of a strip's name
// is no strip and ends them too.
StaleStrips FindStaleStrips(const StripNamer& name, int written);

// "2 older strips remain: a.bmp.part5.bmp to a.bmp.part6.bmp", names as shown
// in messages.
std::string StaleStripsText(const StripNamer& name, const StaleStrips& stale);

// Removes them; returns the reason the first that could not be removed
// failed, naming it, or an empty text.
std::string RemoveStaleStrips(const StripNamer& name, const StaleStrips& stale);

}  // namespace cli
