// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Which files a picture's cut may write or remove: none of the batch's
// pictures, and none of the strips another picture of the batch wrote or will
// write. One object for the whole batch, shared by its jobs.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/StripPlaces.h"

namespace cli {

// Who has a name: a picture (strip 0) or one of its strips.
struct NameHolder {
  std::size_t picture = 0;
  int strip = 0;
};

// Two holders of one name.
struct NameClash {
  NameHolder first;
  NameHolder second;
  std::string path;
};

class StripClaims {
 public:
  // The path of strip `number` of picture `picture`'s `strips`, or nothing
  // where it cannot have one.
  using Namer = std::function<std::optional<std::string>(std::size_t picture, int number, int strips)>;

  // The pictures' own names are held too when picturesByName; files are
  // compared with the pictures by device and inode always.
  StripClaims(std::vector<std::string> pictures, Namer name, bool picturesByName);

  // Holds strips 1 to strips of the picture, in place of those it held; on a
  // name held already, holds nothing new and says by whom.
  std::optional<NameClash> Claim(std::size_t picture, int strips);

  // Claim, once, for the picture's real count, and, where that is not the
  // count claimed before, every one of those names checked against the
  // pictures: the message why the picture may not be cut, or nothing. Later
  // calls give the first's answer.
  std::optional<std::string> Settle(std::size_t picture, int strips);

  // Why the picture may not be cut: one of strips 1 to strips is a picture of
  // the batch, whatever name or link reaches it; nothing when none is.
  std::optional<std::string> PictureRefusal(std::size_t picture, int strips) const;

  // Why the picture's cut may not write or remove the file at path, which is
  // then named with what it is, or nothing when it may.
  std::optional<std::string> Refusal(std::size_t picture, const std::string& path) const;

  const std::vector<std::string>& Pictures() const { return pictures_; }
  // "strip 3 of a.bmp", or "the picture a.bmp".
  std::string Described(const NameHolder& holder) const;

 private:
  std::optional<std::size_t> PictureAt(const std::string& path) const;

  std::vector<std::string> pictures_;
  Namer name_;
  std::map<FileId, std::size_t> ids_;
  mutable std::mutex mutex_;  // guards the three below
  std::unordered_map<std::string, NameHolder> held_;
  std::vector<std::vector<std::string>> keys_;  // each picture's, as held
  std::vector<std::optional<std::optional<std::string>>> settled_;
};

}  // namespace cli
