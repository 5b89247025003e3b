// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/system/SysUtils.h"

namespace {

[[noreturn]] void Fail(const std::string& fileName, int error) {
  throw EFCreateError("Cannot create file \"" + fileName + "\": " + SystemErrorText(error));
}

// Opened for writing, as NFS wants for an exclusive lock; only for reading
// when someone else's file lets us no further, which a local lock allows.
int OpenLockFile(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd >= 0 || errno != EACCES) return fd;
  const int readOnly = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // Where there is no file to read either, the reason is that it could not be made.
  if (readOnly < 0) errno = EACCES;
  return readOnly;
}

}  // namespace

std::unique_ptr<LockFile> LockFile::TryHold(const std::string& fileName) {
  for (;;) {
    int fd = -1;
    bool gone = false;
    TemporaryName held;
    // Held as a temporary name from the moment it is locked, so that an
    // interrupt removes it too.
    const int error = held.Create(fileName, [&](const std::string& name) {
      fd = OpenLockFile(name);
      if (fd < 0) return errno;
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int failed = errno;
        ::close(std::exchange(fd, -1));
        return failed;
      }
      // A holder removes the file before it lets go: when the name no longer
      // leads to the file we locked, that lock holds nothing and we start again.
      struct stat locked {};
      struct stat named {};
      if (::fstat(fd, &locked) == 0 && ::lstat(name.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
          locked.st_ino == named.st_ino) {
        return 0;
      }
      ::close(std::exchange(fd, -1));
      gone = true;
      return EAGAIN;
    });
    if (gone) continue;
    if (error == EWOULDBLOCK) return nullptr;
    if (error != 0) Fail(fileName, error);
    return std::unique_ptr<LockFile>(new LockFile(fileName, std::move(held), fd));
  }
}

LockFile::~LockFile() {
  held_.Remove();
  ::close(fd_);
}
