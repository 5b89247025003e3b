// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/StripNameClashes.h"

#include <filesystem>

#include "cli/ShownNames.h"
#include "cli/StripClaims.h"
#include "cli/StripPlaces.h"

namespace cli {

// Gives each strip of a batch its path and finds two strips, or a strip and a picture, that would
// share one. StripPath expands the template for one number, while StripPatternOf keeps the number
// fields as marks. Both place the result through PathBelow when there is an output folder, and
// give nothing if it climbs out. StripNameClash hands StripPath to a StripClaims as its source of
// names, and ClashText words the first clash found.
std::optional<std::string> StripPath(const StripNames& names, const std::optional<std::string>& outputDir,
                                     const std::string& picture, int number, int lastNumber) {
  std::string name = names.Expand(picture, number, lastNumber);
  if (!outputDir) return name;
  return PathBelow(*outputDir, name);
}

std::optional<StripPattern> StripPatternOf(const StripNames& names, const std::optional<std::string>& outputDir,
                                           const std::string& picture) {
  std::string marked = names.Marked(picture);
  if (!outputDir) return StripPattern(std::move(marked));
  std::optional<std::string> below = PathBelow(*outputDir, marked);
  if (!below) return std::nullopt;
  return StripPattern(std::move(*below));
}

std::optional<std::string> StripNameClash(const std::vector<std::string>& pictures,
                                          const std::vector<int>& stripCounts, const StripNames& names,
                                          const std::optional<std::string>& outputDir) {
  StripClaims claims(
      pictures,
      [&](std::size_t picture, int number, int strips) {
        return StripPath(names, outputDir, pictures[picture], number, strips);
      },
      true);
  // The shorter list ends the loop, so a picture without a strip count claims no names.
  for (std::size_t i = 0; i < pictures.size() && i < stripCounts.size(); ++i) {
    if (const std::optional<NameClash> clash = claims.Claim(i, stripCounts[i])) {
      return ClashText(names, claims, *clash);
    }
  }
  return std::nullopt;
}

std::string ClashText(const StripNames& names, const StripClaims& claims, const NameClash& clash) {
  // Strips count from 1, so a first claim with strip 0 is a picture's own path, and the message
  // says the strip would take that name.
  if (clash.first.strip == 0) {
    return "--name " + ShownName(names.Text()) + " gives " + claims.Described(clash.second) + " the name " +
           ShownName(clash.path) + " of " + claims.Described(clash.first);
  }
  return "--name " + ShownName(names.Text()) + " gives " + claims.Described(clash.first) + " and " +
         claims.Described(clash.second) + " the same name " + ShownName(clash.path);
}

}  // namespace cli
