// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Folders reached below a folder already open without following a symbolic
// link on the way, so that what is below it in a path's text is below it on
// the file system too.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// A folder as the system knows it.
struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FolderId&) const = default;
};

// A folder that OpenBeneath made, by its path below the base.
struct MadeFolder {
  std::string path;
  FolderId id;
};

// Why OpenBeneath stopped.
struct BeneathFailure {
  std::string at;  // the path below the base of the name at fault
  int error = 0;   // ELOOP for a symbolic link there
};

// Opens the folder at `relative` below the folder open at base, refusing a
// symbolic link at any of its names, "..", and an absolute path. With made
// non-null, missing folders are made on the way (as mkdir -p makes them) and
// each is added to it. Returns the new descriptor, or -1 with failure told.
int OpenBeneath(int base, const std::string& relative, std::vector<MadeFolder>* made, BeneathFailure& failure);

// Removes the folder at `relative` below base, reached as OpenBeneath reaches
// it, when it is empty and, given id, still that folder; returns whether it did.
bool RemoveEmptyBeneath(int base, const std::string& relative, const std::optional<FolderId>& id);
