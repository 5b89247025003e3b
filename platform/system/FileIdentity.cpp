// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/FileIdentity.h"

namespace {

// Records what stat reports about a file, by path or by open descriptor, and compares two such
// records to tell whether the file was replaced or altered in between.
bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

// The access time is left out, since merely reading the file can move it.
FileIdentity::FileIdentity(const struct stat& info)
    : device_(info.st_dev),
      inode_(info.st_ino),
      size_(info.st_size),
      modified_(info.st_mtim),
      changed_(info.st_ctim) {}

std::optional<FileIdentity> FileIdentity::Of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity(info);
}

std::optional<FileIdentity> FileIdentity::Of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return FileIdentity(info);
}

bool FileIdentity::Same(const FileIdentity& other) const {
  // Inode numbers repeat across file systems, so the device must match too.
  return device_ == other.device_ && inode_ == other.inode_ && size_ == other.size_ &&
         SameTime(modified_, other.modified_) && SameTime(changed_, other.changed_);
}

bool FileIdentity::Unchanged(const std::string& path) const {
  const std::optional<FileIdentity> now = Of(path);
  // A path that stat can no longer follow counts as changed.
  return now && Same(*now);
}
