// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/Beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace {

// A folder is only passed through: no permission to read it is needed.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The whole path in one call where the kernel has openat2; -1 for any
// failure, which the walk then looks into.
int OpenAtOnce(int base, const std::string& relative) {
  struct open_how how {};
  how.flags = kFolderFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, base, relative.c_str(), &how, sizeof how));
}

// The names of the path, without empty ones and ".".
std::vector<std::string> NamesOf(const std::string& relative) {
  std::vector<std::string> names;
  std::string_view rest = relative;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    if (!name.empty() && name != ".") names.emplace_back(name);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  return names;
}

// Opens the folder `name` in the folder at fd, without following a link there.
int OpenName(int fd, const std::string& name) { return ::openat(fd, name.c_str(), kFolderFlags | O_NOFOLLOW); }

}  // namespace

int OpenBeneath(int base, const std::string& relative, std::vector<MadeFolder>* made, BeneathFailure& failure) {
  if (!relative.empty() && relative.front() == '/') {
    failure = {relative, EXDEV};
    return -1;
  }
  const std::vector<std::string> names = NamesOf(relative);
  std::string path;
  for (const std::string& name : names) {
    path += path.empty() ? name : "/" + name;
    if (name == "..") {
      failure = {path, EXDEV};
      return -1;
    }
  }
  if (names.empty()) return ::openat(base, ".", kFolderFlags);
  if (const int fd = OpenAtOnce(base, relative); fd >= 0) return fd;

  int fd = ::openat(base, ".", kFolderFlags);
  if (fd < 0) {
    failure = {".", errno};
    return -1;
  }
  path.clear();
  for (const std::string& name : names) {
    path += path.empty() ? name : "/" + name;
    int next = OpenName(fd, name);
    if (next < 0 && errno == ENOENT && made) {
      if (::mkdirat(fd, name.c_str(), 0777) == 0) {
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
          made->push_back({path, {info.st_dev, info.st_ino}});
        }
      } else if (errno != EEXIST) {  // made by someone else meanwhile is as good
        failure = {path, errno};
        ::close(fd);
        return -1;
      }
      next = OpenName(fd, name);
    }
    if (next < 0) {
      int error = errno;
      // O_NOFOLLOW's ELOOP, or ENOTDIR beside O_DIRECTORY: say which it is.
      struct stat info {};
      if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) error = ELOOP;
      failure = {path, error};
      ::close(fd);
      return -1;
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

bool RemoveEmptyBeneath(int base, const std::string& relative, const std::optional<FolderId>& id) {
  const std::size_t slash = relative.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  BeneathFailure failure;
  const int fd = OpenBeneath(base, parent, nullptr, failure);
  if (fd < 0) return false;
  struct stat info {};
  bool removed = false;
  if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
      (!id || *id == FolderId{info.st_dev, info.st_ino})) {
    // rmdir refuses a folder that is not empty: that check is the kernel's, at this moment.
    removed = ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0;
  }
  ::close(fd);
  return removed;
}
