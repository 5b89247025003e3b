// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/StripNameClashes.h"

#include <filesystem>
#include <unordered_map>

#include "cli/ShownNames.h"
#include "cli/StripPlaces.h"

namespace cli {

namespace {

// Who has a name: a picture (strip 0) or one of its strips.
struct Holder {
  std::size_t picture = 0;
  int strip = 0;
};

std::string Described(const std::vector<std::string>& pictures, const Holder& holder) {
  return "strip " + std::to_string(holder.strip) + " of " + ShownName(pictures[holder.picture]);
}

}  // namespace

std::optional<std::string> StripPath(const StripNames& names, const std::optional<std::string>& outputDir,
                                     const std::string& picture, int number, int lastNumber) {
  std::string name = names.Expand(picture, number, lastNumber);
  if (!outputDir) return name;
  return PathBelow(*outputDir, name);
}

std::optional<std::string> StripNameClash(const std::vector<std::string>& pictures,
                                          const std::vector<int>& stripCounts, const StripNames& names,
                                          const std::optional<std::string>& outputDir) {
  const auto key = [](const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); };
  std::unordered_map<std::string, Holder> held;
  for (std::size_t i = 0; i < pictures.size(); ++i) held.emplace(key(pictures[i]), Holder{i, 0});
  for (std::size_t i = 0; i < pictures.size() && i < stripCounts.size(); ++i) {
    for (int k = 1; k <= stripCounts[i]; ++k) {
      const std::optional<std::string> path = StripPath(names, outputDir, pictures[i], k, stripCounts[i]);
      if (!path) break;
      const auto [at, added] = held.emplace(key(*path), Holder{i, k});
      if (added) continue;
      const Holder& first = at->second;
      if (first.strip == 0) {
        return "--name " + ShownName(names.Text()) + " gives " + Described(pictures, {i, k}) + " the name " +
               ShownName(*path) + " of the picture " + ShownName(pictures[first.picture]);
      }
      return "--name " + ShownName(names.Text()) + " gives " + Described(pictures, first) + " and " +
             Described(pictures, {i, k}) + " the same name " + ShownName(*path);
    }
  }
  return std::nullopt;
}

}  // namespace cli
