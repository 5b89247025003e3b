#include "cli/StripPlaces.h"

#include <filesystem>
#include <map>

#include "cli/ShownNames.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

StripPlace PlaceUnder(const std::string& dir, const std::string& path) {
  // "/a/../b.bmp" is "/b.bmp": only a relative path can climb out.
  const fs::path inside = fs::path(path).lexically_normal().relative_path();
  if (!inside.empty() && *inside.begin() == "..") {
    return {"", "not cut: its path climbs out of the current folder with \"..\", and its strips, which go below " +
                    ShownName(dir) + " at that path, would climb out of " + ShownName(dir) +
                    " with it; name the picture from a folder it is in"};
  }
  return {(fs::path(dir) / inside).string(), ""};
}

}  // namespace

std::vector<StripPlace> PlaceStrips(const Options& options) {
  std::vector<StripPlace> places;
  places.reserve(options.pictures.size());
  for (const std::string& path : options.pictures) {
    places.push_back(options.outputDir ? PlaceUnder(*options.outputDir, path) : StripPlace{path, ""});
  }
  return places;
}

std::optional<std::string> SameStripsError(const Options& options, const std::vector<StripPlace>& places) {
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
