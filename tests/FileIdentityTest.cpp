// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// A file's identity on real files: every way of changing a picture while it
// is read shows, and a file only read stays the same.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "FileContents.h"
#include "TempDir.h"
#include "platform/system/FileIdentity.h"

namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool After(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Returns once a change made now gets a later change time than the file has:
// the file system's clock ticks coarsely, and a change in the same tick
// would keep its change time. Decided by watching a scratch file's change time.
void LetTheClockPass(const std::string& path, const std::string& scratch) {
  struct stat file {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  Write(scratch, "");
  for (struct stat seen {}; !After(seen.st_ctim, file.st_ctim);) {
    ASSERT_EQ(::utimensat(AT_FDCWD, scratch.c_str(), nullptr, 0), 0);
    ASSERT_EQ(::stat(scratch.c_str(), &seen), 0);
  }
}

struct Change {
  const char* name;
  std::function<void(const TempDir&)> make;  // done to "picture"
  bool same;
};

TEST(FileIdentity, ShowsEveryChangeOfTheFileAndNoneWhereItIsOnlyRead) {
  const Change changes[] = {
      {"untouched", [](const TempDir&) {}, true},
      {"read to its end", [](const TempDir& dir) { EXPECT_EQ(FileContent(dir / "picture"), "0123456789"); }, true},
      {"rewritten with the same size and its modification time set back",
       [](const TempDir& dir) {
         struct stat before {};
         ASSERT_EQ(::stat((dir / "picture").c_str(), &before), 0);
         LetTheClockPass(dir / "picture", dir / "scratch");
         Write(dir / "picture", "9876543210");
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "picture").c_str(), times, 0), 0);
         struct stat after {};
         ASSERT_EQ(::stat((dir / "picture").c_str(), &after), 0);
         ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
         ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
       },
       false},
      {"replaced by another file of the same bytes and times renamed over it",
       [](const TempDir& dir) {
         struct stat before {};
         ASSERT_EQ(::stat((dir / "picture").c_str(), &before), 0);
         Write(dir / "other", "0123456789");
         const timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "other").c_str(), times, 0), 0);
         fs::rename(dir / "other", dir / "picture");
       },
       false},
      {"truncated", [](const TempDir& dir) { fs::resize_file(dir / "picture", 4); }, false},
      {"grown", [](const TempDir& dir) { fs::resize_file(dir / "picture", 20); }, false},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    TempDir dir;
    Write(dir / "picture", "0123456789");
    const int fd = ::open((dir / "picture").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::optional<FileIdentity> opened = FileIdentity::Of(fd);
    ::close(fd);
    ASSERT_TRUE(opened);
    change.make(dir);
    const std::optional<FileIdentity> now = FileIdentity::Of(dir / "picture");
    ASSERT_TRUE(now);
    EXPECT_EQ(opened->Same(*now), change.same);
    EXPECT_EQ(now->Same(*opened), change.same);
    EXPECT_EQ(opened->Unchanged(dir / "picture"), change.same);
  }
}

TEST(FileIdentity, OfAMissingFileIsNothingAndAFileRemovedIsChanged) {
  TempDir dir;
  EXPECT_FALSE(FileIdentity::Of(dir / "missing"));
  EXPECT_FALSE(FileIdentity::Of(-1));
  Write(dir / "picture", "0123456789");
  const std::optional<FileIdentity> identity = FileIdentity::Of(dir / "picture");
  ASSERT_TRUE(identity);
  fs::remove(dir / "picture");
  EXPECT_FALSE(identity->Unchanged(dir / "picture"));
}

}  // namespace
