// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Strip names that a batch would give twice, found before anything is cut.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/StripNames.h"

namespace cli {

// The path of strip `number` of the picture: the template expanded on the
// picture's path as given, and with outputDir placed below it as a picture's
// path is there (PathBelow), so that the default template gives
// DIR/items/sword.bmp.part1.bmp for items/sword.bmp. Nothing when that climbs
// out of outputDir.
std::optional<std::string> StripPath(const StripNames& names, const std::optional<std::string>& outputDir,
                                     const std::string& picture, int number, int lastNumber);

// The pattern of every strip path of the picture that StripPath gives;
// nothing when that climbs out of outputDir.
std::optional<StripPattern> StripPatternOf(const StripNames& names, const std::optional<std::string>& outputDir,
                                           const std::string& picture);

// The first name the template gives two strips of the batch, or a strip and
// one of the pictures, as a message naming --name and that name; nothing when
// every strip has a name of its own. stripCounts[i] is the number of strips of
// pictures[i]. Names are compared as paths with "." and ".." taken out, so
// "./a.bmp" is "a.bmp"; strips that would climb out of outputDir are left out,
// as their picture is not cut.
std::optional<std::string> StripNameClash(const std::vector<std::string>& pictures,
                                          const std::vector<int>& stripCounts, const StripNames& names,
                                          const std::optional<std::string>& outputDir);

struct NameClash;
class StripClaims;
// The message for the clash, naming --name and the name.
std::string ClashText(const StripNames& names, const StripClaims& claims, const NameClash& clash);

}  // namespace cli
