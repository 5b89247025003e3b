// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Strips an earlier cut left beside the ones a new cut wrote, and what a
// killed earlier cut left of its strips' new files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/StripNames.h"

namespace cli {

// The path of a picture's strip `number`, as the cut just done named it.
using StripNamer = std::function<std::string(int number)>;

// Why a file may not be removed by this picture's cut, or nothing.
using RemovalRefusal = std::function<std::optional<std::string>(const std::string& path)>;

// A picture's strips as a cut just wrote them.
struct WrittenStrips {
  StripPattern pattern;
  StripNamer name;
  int written = 0;
  RemovalRefusal refusal;
};

// The older strips found, in the order of their numbers.
struct StaleStrips {
  std::vector<std::string> paths;
  int count = 0;
};

// The files whose names the template reads back as a strip of the picture,
// other than those just written and those the refusal keeps: any of a number
// up to the last written (another digit count of {n:auto}), and from the next
// number on as long as the numbers follow each other: a cut writes its strips
// from 1 on without gaps, so a gap ends what any one earlier cut can have
// left. A folder, or a file the refusal keeps, ends them too. Where each
// number has one name, or the number is in a folder's name, the strips are
// looked for by number from the next on, as that finds the same.
StaleStrips FindStaleStrips(const WrittenStrips& strips);

// Removes, silently, the new files of strips of the picture that a killed
// cut left (platform RemoveLeftoverOf): with {n:auto}, those whose names read
// back, and always those of the numbers past the last written while a strip
// or a leftover of that number is there.
void RemoveLeftovers(const WrittenStrips& strips);

// "2 older strips remain: a.bmp.part5.bmp to a.bmp.part6.bmp", names as shown
// in messages.
std::string StaleStripsText(const StaleStrips& stale);

// Removes them, each checked again right before; returns the reason the first
// that could not be removed failed, naming it, or an empty text.
std::string RemoveStaleStrips(const StaleStrips& stale, const RemovalRefusal& refusal);

}  // namespace cli
