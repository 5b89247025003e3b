// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/StaleStrips.h"

#include <filesystem>
#include <limits>
#include <map>
#include <system_error>

#include "cli/ShownNames.h"
#include "platform/system/FileIO.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLeftover = ".velmora-new";

// Looks at the entry itself and not at what a link leads to, so a dangling link still counts as
// there. An error reads as not found.
fs::file_type TypeOf(const std::string& path) {
  std::error_code error;
  const fs::file_type type = fs::symlink_status(path, error).type();
  return error ? fs::file_type::not_found : type;
}

bool IsStrip(const std::string& path) {
  const fs::file_type type = TypeOf(path);
  return type != fs::file_type::not_found && type != fs::file_type::directory;
}

std::string Key(const std::string& path) { return fs::path(path).lexically_normal().string(); }

// The file names in the strips' folder.
std::vector<std::string> NamesIn(const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code error;
  // An empty prefix means the working folder. An error ends the loop: a folder that cannot be
  // opened gives no names, and a failure part way gives those read so far.
  for (fs::directory_iterator entry(prefix.empty() ? "." : prefix, error), end; !error && entry != end;
       entry.increment(error)) {
    names.push_back(entry->path().filename().string());
  }
  return names;
}

}  // namespace

StaleStrips FindStaleStrips(const WrittenStrips& strips) {
  StaleStrips stale;
  // Only {n:auto} spells a number more ways than the cut wrote it: the
  // folder is read whole for it alone, as a batch may hold many pictures there.
  const std::optional<std::string> prefix = strips.pattern.Folder();
  if (!prefix || strips.pattern.SpelledOneWay()) {
    // With 4 strips written and 5, 6 and 8 on disk, this takes 5 and 6 and stops at the missing 7.
    // The bound keeps ++k from overflowing.
    for (int k = strips.written + 1; k < std::numeric_limits<int>::max(); ++k) {
      const std::string path = strips.name(k);
      if (!IsStrip(path) || strips.refusal(path)) break;
      stale.paths.push_back(path);
    }
    stale.count = static_cast<int>(stale.paths.size());
    return stale;
  }
  struct Found {
    std::vector<std::string> paths;
    bool ends = false;  // a folder or a file not to be touched has the number
  };
  // Ordered by number, which gives stale.paths its order. Spellings of one number, such as 5 and
  // 05, share an entry.
  std::map<int, Found> byNumber;
  for (const std::string& name : NamesIn(*prefix)) {
    const std::string path = *prefix + name;
    const std::optional<int> number = strips.pattern.NumberOf(path);
    if (!number) continue;
    Found& found = byNumber[*number];
    // A strip just written matches neither branch: its number is not past the last, and its
    // normalized path is the namer's.
    if (TypeOf(path) == fs::file_type::directory || strips.refusal(path)) {
      found.ends = true;
    } else if (*number > strips.written || Key(path) != Key(strips.name(*number))) {
      found.paths.push_back(path);
    }
  }
  for (auto& [number, found] : byNumber) {
    // Up to the last written number, neither a gap nor ends stops the search.
    if (number > strips.written) break;
    stale.paths.insert(stale.paths.end(), found.paths.begin(), found.paths.end());
  }
  for (int k = strips.written + 1;; ++k) {
    const auto at = byNumber.find(k);
    // Past the last written number, ends drops all spellings of that number.
    if (at == byNumber.end() || at->second.ends) break;
    stale.paths.insert(stale.paths.end(), at->second.paths.begin(), at->second.paths.end());
    if (k == std::numeric_limits<int>::max()) break;
  }
  stale.count = static_cast<int>(stale.paths.size());
  return stale;
}

void RemoveLeftovers(const WrittenStrips& strips) {
  if (const std::optional<std::string> prefix = strips.pattern.Folder(); prefix && !strips.pattern.SpelledOneWay()) {
    for (const std::string& name : NamesIn(*prefix)) {
      // A leftover is a dot, the strip's file name and the suffix: ".a5.bmp.velmora-new" has 19
      // characters, and 19 - 1 - 12 leaves the 6 of "a5.bmp". The length test keeps that
      // difference above zero.
      if (name.size() <= 1 + kLeftover.size() || name.front() != '.' || !name.ends_with(kLeftover)) continue;
      const std::string strip = *prefix + name.substr(1, name.size() - 1 - kLeftover.size());
      if (strips.pattern.NumberOf(strip) && !strips.refusal(strip)) RemoveLeftoverOf(strip);
    }
  }
  // Leftovers under hashed names, which are not read back.
  for (int k = strips.written + 1; k < std::numeric_limits<int>::max(); ++k) {
    const std::string strip = strips.name(k);
    if (strips.refusal(strip)) break;
    // The removal comes first so that it is tried even where the strip exists.
    if (!RemoveLeftoverOf(strip) && TypeOf(strip) == fs::file_type::not_found) break;
  }
}

std::string StaleStripsText(const StaleStrips& stale) {
  // There must be at least one path, as front() on an empty vector is undefined.
  const std::string first = ShownName(stale.paths.front());
  if (stale.paths.size() == 1) return "1 older strip remains: " + first;
  return std::to_string(stale.paths.size()) + " older strips remain: " + first + " to " +
         ShownName(stale.paths.back());
}

std::string RemoveStaleStrips(const StaleStrips& stale, const RemovalRefusal& refusal) {
  for (const std::string& strip : stale.paths) {
    // It may have become a picture of the batch, through a link, since it was found.
    if (refusal(strip)) continue;
    std::error_code error;
    // A file already gone sets no error. A failure stops the loop, with earlier strips removed and
    // later ones left.
    fs::remove(strip, error);
    if (error) return "cannot remove older strip " + ShownName(strip) + ": " + error.message();
  }
  return "";
}

}  // namespace cli
