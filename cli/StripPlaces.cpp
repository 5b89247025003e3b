// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/StripPlaces.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "cli/ShownNames.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// Decides where the strips of each picture go, one StripPlace per picture in the order given.
// PathBelow does the joining by the path's text alone, and gives nothing for a path that climbs
// out. PlaceUnder turns that into a refusal for the default names, while a template leaves the
// stem empty without refusing. IdOf stands apart and asks the system which file a path reaches.
StripPlace PlaceUnder(const std::string& dir, const std::string& path) {
  if (std::optional<std::string> stem = PathBelow(dir, path)) return {std::move(*stem), ""};
  return {"", "not cut: its path climbs out of the current folder with \"..\", and its strips, which go below " +
                  ShownName(dir) + " at that path, would climb out of " + ShownName(dir) +
                  " with it; name the picture from a folder it is in"};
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
    if (!options.outputDir) {
      places.push_back({path, ""});
    } else if (options.stripNames.IsDefault()) {
      places.push_back(PlaceUnder(*options.outputDir, path));
    } else {
      // A template's strips go where its names say, wherever the picture is.
      places.push_back({PathBelow(*options.outputDir, path).value_or(""), ""});
    }
  }
  return places;
}

}  // namespace cli
