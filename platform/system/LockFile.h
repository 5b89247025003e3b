// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// A file that one holder at a time may hold, with an advisory lock, for as
// long as it runs a task that must not run twice at once. A holder that dies
// leaves the file behind but not the lock: the next one takes it.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/system/TemporaryNames.h"

class LockFile {
 public:
  // Creates the file when it is missing and locks it without waiting; null
  // when another holder, in this process or another, has it. Throws
  // EFCreateError naming the file when it cannot be made or locked.
  static std::unique_ptr<LockFile> TryHold(const std::string& fileName);
  // Removes the file while still holding it, then lets go.
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  const std::string& FileName() const { return fileName_; }

 private:
  LockFile(std::string fileName, TemporaryName held, int fd)
      : fileName_(std::move(fileName)), held_(std::move(held)), fd_(fd) {}

  std::string fileName_;
  TemporaryName held_;  // removed on an interrupt too, as a temporary file is
  int fd_;
};
