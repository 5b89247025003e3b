// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Where each picture of a batch writes its strips, and the pictures that must
// not be cut because of where that is.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"

namespace cli {

struct StripPlace {
  // The strips are named after it: the picture's own path, or with
  // --output-dir the picture's path below DIR.
  std::string stem;
  // Why the picture is not cut, or empty.
  std::string refusal;
};

// A file as the system knows it, whatever name it is reached by.
struct FileId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const FileId&) const = default;
};
// Links are followed: a cut replaces the file a link at a strip's name leads to.
std::optional<FileId> IdOf(const std::string& path);

// Where a file at `path` goes below the folder dir: at the same path, as
// "cp --parents" copies it, with "." and ".." taken out and an absolute path
// kept whole. Nothing when the path climbs out of the current folder.
std::optional<std::string> PathBelow(const std::string& dir, const std::string& path);

// One place for each of options.pictures, in order. With --output-dir a
// picture keeps its folders below DIR, as "cp --parents" copies it, with "."
// and ".." taken out of its path; an absolute path keeps the whole of it, and
// with the default names a path that climbs out of the current folder is
// refused (a template's names are judged on where they go).
std::vector<StripPlace> PlaceStrips(const Options& options);

}  // namespace cli
