// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/StripPlaces.h"

#include <sys/stat.h>

#include <charconv>
#include <compare>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

#include "cli/ShownNames.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

StripPlace PlaceUnder(const std::string& dir, const std::string& path) {
  if (std::optional<std::string> stem = PathBelow(dir, path)) return {std::move(*stem), ""};
  return {"", "not cut: its path climbs out of the current folder with \"..\", and its strips, which go below " +
                  ShownName(dir) + " at that path, would climb out of " + ShownName(dir) +
                  " with it; name the picture from a folder it is in"};
}

// The stem and number of a file name as StripFileName makes it, "stem.partK.bmp";
// nothing for any other name.
std::optional<std::pair<std::string, int>> StripOfName(const std::string& name) {
  constexpr std::string_view kPart = ".part";
  constexpr std::string_view kBmp = ".bmp";
  if (!name.ends_with(kBmp)) return std::nullopt;
  const std::size_t digitsEnd = name.size() - kBmp.size();
  const std::size_t part = name.rfind(kPart, digitsEnd);
  if (part == std::string::npos) return std::nullopt;
  const std::size_t digits = part + kPart.size();
  int number = 0;
  const auto [end, error] = std::from_chars(name.data() + digits, name.data() + digitsEnd, number);
  if (digits == digitsEnd || name[digits] == '0' || error != std::errc() || end != name.data() + digitsEnd ||
      number < 1) {
    return std::nullopt;
  }
  return std::pair{name.substr(0, part), number};
}

// Refuses every picture that has a strip, of any number, which is a picture
// of the batch, itself included: its cut would replace that file, or remove
// it as an older strip. Its strips' folder is read once for all the pictures
// whose strips go there; files are compared by device and inode, so that
// "./x", other spellings and links are caught.
void RefuseStripsOverPictures(const Options& options, std::vector<StripPlace>& places) {
  std::map<FileId, std::size_t> pictures;
  for (std::size_t i = 0; i < options.pictures.size(); ++i) {
    if (const std::optional<FileId> id = IdOf(options.pictures[i])) pictures.emplace(*id, i);
  }
  if (pictures.empty()) return;
  std::map<std::string, std::multimap<std::string, std::size_t>> folders;  // stems' file names by folder
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (!places[i].refusal.empty()) continue;
    const fs::path stem(places[i].stem);
    folders[stem.parent_path().string()].emplace(stem.filename().string(), i);
  }
  struct Clash {
    int number = 0;
    std::string strip;
    std::size_t picture = 0;
  };
  std::map<std::size_t, Clash> clashes;  // the first for each picture cut
  for (const auto& [folder, stems] : folders) {
    std::error_code error;
    for (fs::directory_iterator entry(folder.empty() ? "." : folder, error), end; !error && entry != end;
         entry.increment(error)) {
      const std::string name = entry->path().filename().string();
      const std::optional<std::pair<std::string, int>> strip = StripOfName(name);
      if (!strip) continue;
      const auto [first, last] = stems.equal_range(strip->first);
      if (first == last) continue;
      const std::string path = (fs::path(folder) / name).string();
      const std::optional<FileId> id = IdOf(path);
      const auto picture = id ? pictures.find(*id) : pictures.end();
      if (picture == pictures.end()) continue;
      for (auto cut = first; cut != last; ++cut) {
        Clash& clash = clashes[cut->second];
        if (clash.number == 0 || strip->second < clash.number) clash = {strip->second, path, picture->second};
      }
    }
  }
  for (const auto& [index, clash] : clashes) {
    places[index].refusal = "not cut: its strips would replace or remove " + ShownName(options.pictures[clash.picture]) +
                            ", a picture of this batch, which is its strip " + ShownName(clash.strip);
  }
}

}  // namespace

std::optional<FileId> IdOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

std::optional<std::string> PathBelow(const std::string& dir, const std::string& path) {
  // "/a/../b.bmp" is "/b.bmp": only a relative path can climb out.
  const fs::path inside = fs::path(path).lexically_normal().relative_path();
  if (!inside.empty() && *inside.begin() == "..") return std::nullopt;
  return (fs::path(dir) / inside).string();
}

std::vector<StripPlace> PlaceStrips(const Options& options) {
  std::vector<StripPlace> places;
  places.reserve(options.pictures.size());
  for (const std::string& path : options.pictures) {
    places.push_back(options.outputDir ? PlaceUnder(*options.outputDir, path) : StripPlace{path, ""});
  }
  // Names of another pattern are checked with the template's own names.
  if (options.stripNames.IsDefault()) RefuseStripsOverPictures(options, places);
  return places;
}

std::optional<std::string> SameStripsError(const Options& options, const std::vector<StripPlace>& places) {
  if (!options.stripNames.IsDefault()) return std::nullopt;  // the template's names are checked apart
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (!places[i].refusal.empty()) continue;
    const auto [at, added] = seen.emplace(fs::path(places[i].stem).lexically_normal().string(), i);
    if (!added) {
      return ShownName(options.pictures[at->second]) + " and " + ShownName(options.pictures[i]) +
             " would both write their strips as " + ShownName(places[at->second].stem) + ".part1.bmp and on";
    }
  }
  return std::nullopt;
}

}  // namespace cli
