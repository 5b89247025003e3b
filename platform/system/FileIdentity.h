// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// What stat says of a file that any change to it alters: a file whose
// identity is the same before and after a read was not changed in between.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <optional>
#include <string>

class FileIdentity {
 public:
  explicit FileIdentity(const struct stat& info);
  // Of the file a path leads to (through links); nothing where stat fails.
  static std::optional<FileIdentity> Of(const std::string& path);
  // Of an open file; nothing where fstat fails.
  static std::optional<FileIdentity> Of(int fd);

  // Whether both are of the same file, unchanged from one to the other.
  bool Same(const FileIdentity& other) const;
  // Whether the path still leads to this file, unchanged.
  bool Unchanged(const std::string& path) const;

 private:
  dev_t device_;
  ino_t inode_;
  off_t size_;
  timespec modified_;
  // A rewrite can set the modification time back, but not the change time.
  timespec changed_;
};
