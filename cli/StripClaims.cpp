// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/StripClaims.h"

#include <filesystem>

#include "cli/ShownNames.h"

namespace cli {

namespace {

// Names are compared as paths with "." and ".." taken out: "./a.bmp" is "a.bmp".
std::string Key(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

}  // namespace

StripClaims::StripClaims(std::vector<std::string> pictures, Namer name, bool picturesByName)
    : pictures_(std::move(pictures)),
      name_(std::move(name)),
      keys_(pictures_.size()),
      settled_(pictures_.size()) {
  // emplace keeps the first entry, so of two pictures that are one file, or share a name, the
  // lower index holds it. ids_ does not change after this, which lets PictureAt read it without
  // the mutex.
  for (std::size_t i = 0; i < pictures_.size(); ++i) {
    if (const std::optional<FileId> id = IdOf(pictures_[i])) ids_.emplace(*id, i);
    if (picturesByName) held_.emplace(Key(pictures_[i]), NameHolder{i, 0});
  }
}

std::string StripClaims::Described(const NameHolder& holder) const {
  if (holder.strip == 0) return "the picture " + ShownName(pictures_[holder.picture]);
  return "strip " + std::to_string(holder.strip) + " of " + ShownName(pictures_[holder.picture]);
}

// Checks the names before it changes held_ or keys_, all under one lock, so a clash leaves the
// earlier claim whole and no other job sees half of a new one.
std::optional<NameClash> StripClaims::Claim(std::size_t picture, int strips) {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  std::unordered_map<std::string, int> claimed;  // this claim's names
  for (int k = 1; k <= strips; ++k) {
    const std::optional<std::string> path = name_(picture, k, strips);
    if (!path) break;
    std::string key = Key(*path);
    // A name held by this picture's own strips is no clash, so it can claim again with another
    // count; a picture's name, strip 0, is one even for itself.
    if (const auto at = held_.find(key);
        at != held_.end() && (at->second.picture != picture || at->second.strip == 0)) {
      return NameClash{at->second, {picture, k}, *path};
    }
    // Two strips of this claim may get one name as well; both holders are then this picture.
    if (const auto [at, added] = claimed.emplace(key, k); !added) return NameClash{{picture, at->second}, {picture, k}, *path};
    keys.push_back(std::move(key));
  }
  // The names it held before are its own to give up.
  for (const std::string& key : keys_[picture]) held_.erase(key);
  // The old names went first, so those a smaller count no longer needs are free for other
  // pictures. Index 0 is strip 1.
  for (std::size_t k = 0; k < keys.size(); ++k) held_[keys[k]] = {picture, static_cast<int>(k) + 1};
  keys_[picture] = std::move(keys);
  return std::nullopt;
}

std::optional<std::string> StripClaims::Settle(std::size_t picture, int strips) {
  {
    const std::lock_guard lock(mutex_);
    // The outer optional says whether the picture is settled; the inner one holds the refusal, if
    // any.
    if (settled_[picture]) return *settled_[picture];
  }
  bool recounted = false;
  {
    const std::lock_guard lock(mutex_);
    // Read before Claim replaces the keys. The lock ends with this block because Claim takes the
    // same mutex, which is not recursive.
    recounted = keys_[picture].size() != static_cast<std::size_t>(strips);
  }
  std::optional<std::string> refusal;
  if (const std::optional<NameClash> clash = Claim(picture, strips)) {
    refusal = "not cut: " + Described(clash->second) + " would take the name " + ShownName(clash->path) + " of " +
              Described(clash->first);
  }
  // Names counted so before the batch were checked then; each is again as it is given.
  if (!refusal && recounted) refusal = PictureRefusal(picture, strips);
  const std::lock_guard lock(mutex_);
  // Another call may have settled the picture meanwhile; its answer then stands for both.
  if (!settled_[picture]) settled_[picture] = refusal;
  return *settled_[picture];
}

std::optional<std::string> StripClaims::PictureRefusal(std::size_t picture, int strips) const {
  for (int k = 1; k <= strips; ++k) {
    const std::optional<std::string> path = name_(picture, k, strips);
    if (!path) break;
    if (const std::optional<std::size_t> other = PictureAt(*path)) {
      return "not cut: its strips would replace " + ShownName(pictures_[*other]) +
             ", a picture of this batch, which is its strip " + ShownName(*path);
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> StripClaims::PictureAt(const std::string& path) const {
  const std::optional<FileId> id = IdOf(path);
  if (!id) return std::nullopt;
  const auto at = ids_.find(*id);
  if (at == ids_.end()) return std::nullopt;
  return at->second;
}

std::optional<std::string> StripClaims::Refusal(std::size_t picture, const std::string& path) const {
  // Files are compared before names: this refuses the picture's own file too, and needs no lock.
  if (const std::optional<std::size_t> other = PictureAt(path)) {
    return ShownName(path) + " is " + ShownName(pictures_[*other]) + ", a picture of this batch";
  }
  const std::lock_guard lock(mutex_);
  const auto at = held_.find(Key(path));
  // The picture's own strips pass, but its own name does not.
  if (at == held_.end() || (at->second.picture == picture && at->second.strip != 0)) return std::nullopt;
  if (at->second.strip == 0) return ShownName(path) + " is the picture " + ShownName(pictures_[at->second.picture]);
  return ShownName(path) + " is " + Described(at->second);
}

}  // namespace cli
