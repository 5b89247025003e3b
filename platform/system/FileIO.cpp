// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/FileIO.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <set>
#include <string>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "platform/system/SysUtils.h"
#include "platform/system/TemporaryNames.h"

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over, to be closed by its new owner.
  int Release() { return std::exchange(fd_, -1); }
  // Closes now and reports the error close gives (a deferred write error).
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string Quoted(const std::string& fileName) { return "\"" + fileName + "\""; }

// Writes everything, retrying short writes; returns 0 or the error number.
int WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return ENOSPC;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// What a file that is not a regular one is, for the message that refuses it.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The folder part of a path with its slash, or nothing for a bare name.
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FolderOrHere(const std::string& path) {
  const std::string folder = FolderOf(path);
  return folder.empty() ? "." : folder;
}

// A hidden name in the folder of fileName, short enough for any name that
// fileName itself may have; a different one at each call.
std::string TempNameBeside(const std::string& fileName) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint8_t random[6] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Without the kernel's randomness a counter still gives distinct names.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t value = counter.fetch_add(1) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(::getpid());
    for (std::uint8_t& byte : random) byte = static_cast<std::uint8_t>(value >>= 8);
  }
  std::string name = FolderOf(fileName) + ".velmora-";
  for (const std::uint8_t byte : random) name += kLetters[byte % (sizeof kLetters - 1)];
  return name;
}

// Makes a new file beside fileName under a hidden name, which make(name)
// creates, held as temp; returns what make returned. A random name taken is
// drawn again. The file's own name is its writer's alone while it holds the
// lock on the file, so what is there is what a killed write left: it is
// removed, never opened (nothing is written through a link planted there),
// and the name made anew.
int MakeHidden(const std::string& fileName, HiddenName hidden, TemporaryName& temp,
               const std::function<int(const std::string&)>& make) {
  const bool random = hidden == HiddenName::kRandom;
  const std::string own = random ? std::string() : HiddenNameBeside(fileName, "new");
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int error = temp.Create(random ? TempNameBeside(fileName) : own, make);
    if (error != EEXIST) return error;
    if (!random && ::unlink(own.c_str()) != 0 && errno != ENOENT) return EEXIST;
  }
  return EEXIST;
}

// The kernel's own limit on links followed in a row.
constexpr int kMaxLinks = 40;

// Joins a name to a folder, where no folder is the current one.
std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Where a path leads, with each symbolic link on it followed, and why not where
// it cannot be followed.
struct FollowedPath {
  std::string path;
  int error = 0;          // an error number, or
  std::string planted;    // a link that is not followed
  struct stat found {};   // what is at path, when there is something there
  bool exists = false;
};

// Whether the kernel's protected_symlinks rule forbids following the link
// with lstat found in the folder: a sticky folder that everyone may write to
// where neither we nor the folder's owner made the link.
int Planted(const std::string& folder, const struct stat& link, bool& planted) {
  struct stat info {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0) return errno;
  const bool shared = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
  planted = shared && link.st_uid != ::geteuid() && link.st_uid != info.st_uid;
  return 0;
}

// The text of the link at path; 0 or the error number.
int LinkText(const std::string& path, off_t size, std::string& text) {
  text.assign(static_cast<std::size_t>(std::max<off_t>(size, 0)) + 1, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), text.data(), text.size());
    if (length < 0) return errno;
    if (static_cast<std::size_t>(length) < text.size()) {
      text.resize(static_cast<std::size_t>(length));
      return 0;
    }
    text.resize(text.size() * 2);  // the link grew since lstat
  }
}

// Follows the symbolic links on path, on its folders and at its name, as
// opening it would, but none that the kernel's protected_symlinks rule
// forbids, whether or not the kernel applies the rule. The path given back
// has no link on it, so that the calls made with it follow none either.
// A folder that is missing ends the walk: what is made there fails by itself.
// Without atName, only the links on the folders are followed and the name
// itself is not looked at. The walk starts in walked, a folder with no link
// on its path already ("" for the current one).
FollowedPath FollowLinks(const std::string& path, bool atName, std::string walked = "") {
  FollowedPath result;
  std::deque<std::string> left;  // components still to walk, the name last
  const auto push = [&left](const std::string& text) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    for (std::size_t slash; (slash = text.find('/', start)) != std::string::npos; start = slash + 1) {
      parts.push_back(text.substr(start, slash - start));
    }
    parts.push_back(text.substr(start));
    left.insert(left.begin(), parts.begin(), parts.end());
  };
  if (path.starts_with("/")) walked = "/";  // free of links, as it stays
  push(path);
  int links = 0;
  while (!left.empty()) {
    std::string part = std::move(left.front());
    left.pop_front();
    const bool last = left.empty();
    if (!last && (part.empty() || part == ".")) continue;
    if (!last && part == "..") {
      const std::size_t slash = walked.rfind('/');
      if (walked.empty() || walked == ".." || walked.ends_with("/..")) {
        walked = Joined(walked, "..");
      } else if (walked != "/") {
        walked = slash == std::string::npos ? "" : slash == 0 ? "/" : walked.substr(0, slash);
      }
      continue;
    }
    const std::string next = Joined(walked, part);
    struct stat found {};
    if (last && !atName) {
      result.path = next;
      return result;
    }
    if (last && (part.empty() || part == "." || part == "..")) {
      result.path = next;  // a folder's name: what is made there fails by itself
      if ((result.exists = ::lstat(next.c_str(), &found) == 0)) result.found = found;
      return result;
    }
    if (::lstat(next.c_str(), &found) != 0) {
      // Nothing there: a new file at the name, or a missing folder.
      result.path = next;
      for (const std::string& rest : left) result.path = Joined(result.path, rest);
      return result;
    }
    if (!S_ISLNK(found.st_mode)) {
      if (last) {
        result.path = next;
        result.found = found;
        result.exists = true;
        return result;
      }
      walked = next;
      continue;
    }
    bool planted = false;
    if ((result.error = Planted(walked, found, planted)) != 0) return result;
    if (planted) {
      result.planted = next;
      return result;
    }
    std::string text;
    if (++links > kMaxLinks) result.error = ELOOP;
    if (result.error == 0) result.error = LinkText(next, found.st_size, text);
    if (result.error != 0) return result;
    if (text.starts_with("/")) walked = "/";
    push(text);
  }
  result.path = walked;  // not reached: the name is always walked last
  return result;
}

// The path followed; throws EFCreateError naming fileName where it could not be.
std::string FollowedOrFail(const FollowedPath& followed, const std::string& fileName) {
  const auto fail = [&](const std::string& reason) {
    return EFCreateError("Cannot create file " + Quoted(fileName) + ": " + reason);
  };
  if (followed.error != 0) throw fail(SystemErrorText(followed.error));
  if (!followed.planted.empty()) {
    throw fail((followed.planted == fileName ? std::string("it") : Quoted(followed.planted)) +
               " is a symbolic link that another user made in a folder open to everyone");
  }
  return followed.path;
}

// Set once linking an unnamed file has been refused (no /proc, and a kernel
// that lets only the privileged link by descriptor): from then on new files
// start under a hidden name rather than be written twice.
std::atomic<bool> unnamedFilesCannotBeLinked{false};

// Copies everything from one descriptor to another from the start; returns
// the bytes copied, or -1 with errno set.
off_t CopyWhole(int from, int to) {
  off_t in = 0;
  off_t out = 0;
  for (;;) {
    const ssize_t copied = ::copy_file_range(from, &in, to, &out, std::size_t{1} << 30, 0);
    if (copied > 0) continue;
    if (copied == 0) return out;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    break;  // file systems the kernel cannot copy between: by hand from where it got to
  }
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), in);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) return out;
    in += got;
    const ssize_t written = ::pwrite(to, buffer.data(), static_cast<std::size_t>(got), out);
    if (written != got) {
      if (written >= 0) errno = ENOSPC;
      return -1;
    }
    out += got;
  }
}

// Says once per file that it was rewritten in place rather than replaced.
void NoteWrittenInPlace(const std::string& fileName) {
  static std::mutex mutex;
  static std::set<std::string> noted;
  const std::lock_guard lock(mutex);
  if (!noted.insert(fileName).second) return;
  std::fprintf(stderr, "%s: \"%s\" cannot be replaced by a new file (it is probably a mount point), so it was rewritten in place\n",
               program_invocation_short_name, fileName.c_str());
}

// Gives an unnamed file a name; returns 0 or the error number.
int LinkUnnamedFile(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  // Without the right to link by descriptor, its /proc name serves.
  if (errno != ENOENT && errno != EPERM) return errno;
  const std::string procName = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, procName.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  return errno;
}

// After a rename, the folder holds the new name: flushing it makes the name
// last. A folder that cannot be flushed still has it, so that is not an error.
void FlushFolderOf(const std::string& fileName) {
  const FileDescriptor folder(::open(FolderOrHere(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
}

}  // namespace

bool RemoveLeftoverOf(const std::string& fileName) {
  const FollowedPath followed = FollowLinks(fileName, true);
  if (followed.error != 0 || !followed.planted.empty()) return false;
  return ::unlink(HiddenNameBeside(followed.path, "new").c_str()) == 0;
}

InputFile::InputFile(const std::string& fileName, std::size_t maxSize) : name_(fileName) {
  const auto fail = [&](const std::string& reason) {
    return EFOpenError("Cannot open file " + Quoted(fileName) + ": " + reason);
  };
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    const int error = errno;
    throw fail(SystemErrorText(error));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    const int error = errno;
    throw fail(SystemErrorText(error));
  }
  if (S_ISDIR(info.st_mode)) throw fail("it is a folder");
  if (!S_ISREG(info.st_mode)) throw fail("it is " + KindOf(info.st_mode) + ", not a regular file");
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    throw fail(SystemErrorText(error));
  }
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > maxSize) {
    throw fail("it is larger than " + std::to_string(maxSize >> 20) + " MiB");
  }
  size_ = static_cast<std::size_t>(info.st_size);
  fd_ = file.Release();
}

InputFile::~InputFile() { ::close(fd_); }

std::size_t InputFile::ReadAt(std::size_t offset, std::uint8_t* buffer, std::size_t size) const {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      throw EFOpenError("Cannot read file " + Quoted(name_) + ": " + SystemErrorText(error));
    }
    if (got == 0) break;  // the file shrank since it was opened
    done += static_cast<std::size_t>(got);
  }
  return done;
}

FileBytes InputFile::ReadAll() const {
  FileBytes bytes(size_);
  bytes.resize(ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

FileBytes ReadWholeFile(const std::string& fileName, std::size_t maxSize) {
  return InputFile(fileName, maxSize).ReadAll();
}

PendingFile::PendingFile(const std::string& fileName, Flush flush, HiddenName hidden)
    : fileName_(fileName), target_(fileName), flush_(flush), hidden_(hidden) {
  // A strip's name is almost always new: the unnamed file is made in the
  // name's folder at once, and what is at the name is looked at only when
  // naming the file finds something there. A file to be flushed takes the
  // longer way, as does a folder where that fails.
  // An unnamed file vanishes with the process, however it ends.
  const auto openUnnamed = [](const std::string& name) {
    return ::open(FolderOrHere(name).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  };
  int fd = -1;
  int error = EOPNOTSUPP;  // where unnamed files are known not to work
  bool triedHere = false;
  if (flush_ == Flush::kNo && !unnamedFilesCannotBeLinked) {
    target_ = FollowedOrFail(FollowLinks(fileName_, false), fileName_);
    foldersWalked_ = true;
    fd_ = openUnnamed(target_);
    if (fd_ >= 0) return;
    error = errno;
    triedHere = true;
  }
  const std::string triedFolder = target_;
  ResolveTarget();
  // The name's own folder, once refused, is not asked again.
  if (unnamedFilesCannotBeLinked) {
    error = EOPNOTSUPP;
  } else if (!triedHere || FolderOf(target_) != FolderOf(triedFolder)) {
    fd = openUnnamed(target_);
    error = errno;
  }
  if (fd < 0) {
    // File systems without unnamed files, and a process out of descriptors
    // (each unnamed file stays open until named), get a hidden name instead.
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL && error != EMFILE && error != ENFILE) Fail(error);
    fd = CreateHidden();
    if (fd < 0) Fail(errno);
  }
  fd_ = fd;
}

void PendingFile::ResolveTarget() {
  resolved_ = true;
  struct stat existing {};
  if (!ResolveLinks(existing)) return;
  if (S_ISDIR(existing.st_mode)) Fail(EISDIR);
  // A device, a FIFO or a socket is not ours to replace by a file, as sed -i
  // would not either.
  if (!S_ISREG(existing.st_mode)) Fail("it is " + KindOf(existing.st_mode) + ", not a regular file");
  // Replacing the file through a new one would get round its write protection.
  if (::access(target_.c_str(), W_OK) != 0) Fail(errno);
  keptMode_ = existing.st_mode & 07777;
  keptOwner_ = existing.st_uid;
  keptGroup_ = existing.st_gid;
}

int PendingFile::KeepModeOf(int fd) const {
  if (!keptMode_) return 0;
  // Keep the owner, group and permissions of a file we replace, as far as we
  // may (only root gives a file to another user); new files have the usual ones.
  if (::fchown(fd, keptOwner_, keptGroup_) != 0 && ::fchown(fd, static_cast<uid_t>(-1), keptGroup_) != 0) {
    // Not ours to give away: the new file stays ours, as any writer's would.
  }
  return ::fchmod(fd, *keptMode_) != 0 ? errno : 0;
}

PendingFile::PendingFile(const std::string& fileName, const std::uint8_t* data, std::size_t size, Flush flush,
                         HiddenName hidden)
    : PendingFile(fileName, flush, hidden) {
  if (const int error = WriteAll(fd_, data, size)) FailWriting(error);
  Finish();
}

void PendingFile::WriteAt(std::size_t offset, const std::uint8_t* head, std::size_t headSize,
                          const std::uint8_t* data, std::size_t size) {
  if (headSize == 0) return WriteAt(offset, data, size);
  Resume();
  while (headSize > 0) {
    iovec parts[2] = {{const_cast<std::uint8_t*>(head), headSize}, {const_cast<std::uint8_t*>(data), size}};
    const ssize_t written = ::pwritev(fd_, parts, size > 0 ? 2 : 1, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) FailWriting(errno);
    if (written == 0) FailWriting(ENOSPC);
    const auto done = static_cast<std::size_t>(written);
    offset += done;
    if (done < headSize) {
      head += done;
      headSize -= done;
      continue;
    }
    data += done - headSize;
    size -= done - headSize;
    headSize = 0;
  }
  if (size > 0) WriteAt(offset, data, size);
}

void PendingFile::WriteAt(std::size_t offset, const std::uint8_t* data, std::size_t size) {
  Resume();
  while (size > 0) {
    const ssize_t written = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) FailWriting(errno);
    if (written == 0) FailWriting(ENOSPC);
    data += written;
    offset += static_cast<std::size_t>(written);
    size -= static_cast<std::size_t>(written);
  }
}

void PendingFile::Finish() {
  if (finished_) return;
  int error = KeepModeOf(fd_);
  if (error == 0 && flush_ == Flush::kYes && ::fsync(fd_) != 0) error = errno;
  if (temp_.Held()) {
    const int closed = ::close(std::exchange(fd_, -1));
    if (error == 0 && closed != 0) error = errno;
  }
  if (error != 0) FailWriting(error);
  finished_ = true;
}

void PendingFile::FailWriting(int error) {
  temp_.Remove();
  Fail(error);
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool PendingFile::ResolveLinks(struct stat& found) {
  // Folders walked when the new file was made are not walked again.
  std::string folder = foldersWalked_ ? FolderOf(target_) : std::string();
  const std::string name = target_.substr(folder.size());
  if (folder.size() > 1) folder.pop_back();  // "dir", whose parent ".." leads to
  const FollowedPath followed = foldersWalked_ ? FollowLinks(name, true, folder) : FollowLinks(fileName_, true);
  target_ = FollowedOrFail(followed, fileName_);
  found = followed.found;
  return followed.exists;
}

int PendingFile::CreateHidden() {
  int fd = -1;
  const int error = MakeHidden(target_, hidden_, temp_, [&](const std::string& name) {
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd >= 0 ? 0 : errno;
  });
  errno = error;
  return error == 0 ? fd : -1;
}

void PendingFile::LinkUnderTemporaryName() {
  const int error =
      MakeHidden(target_, hidden_, temp_, [&](const std::string& name) { return LinkUnnamedFile(fd_, name); });
  if (error == 0) return;
  if (error == ENOENT || error == EPERM || error == EXDEV) return CopyUnderTemporaryName(error);
  Fail(error);
}

void PendingFile::CopyUnderTemporaryName(int linkError) {
  // Only a link across file systems says nothing of this one.
  if (linkError != EXDEV) unnamedFilesCannotBeLinked = true;
  // The copy goes beside the file a link at the name leads to, with the mode of the one it replaces.
  if (!resolved_) ResolveTarget();
  const FileDescriptor unnamed(std::exchange(fd_, -1));
  const FileDescriptor copy(CreateHidden());
  if (copy.get() < 0) Fail(errno);
  if (CopyWhole(unnamed.get(), copy.get()) < 0) FailWriting(errno);
  if (const int error = KeepModeOf(copy.get())) FailWriting(error);
  if (flush_ == Flush::kYes && ::fsync(copy.get()) != 0) FailWriting(errno);
}

void PendingFile::WriteInPlace() {
  const FileDescriptor from(::open(temp_.Name().c_str(), O_RDONLY | O_CLOEXEC));
  if (from.get() < 0) FailWriting(errno);
  FileDescriptor to(::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (to.get() < 0) FailWriting(errno);
  struct stat info {};
  if (::fstat(to.get(), &info) != 0) FailWriting(errno);
  if (!S_ISREG(info.st_mode)) Fail("it is " + KindOf(info.st_mode) + ", not a regular file");
  const off_t size = CopyWhole(from.get(), to.get());
  if (size < 0 || ::ftruncate(to.get(), size) != 0) FailWriting(errno);
  if (flush_ == Flush::kYes && ::fsync(to.get()) != 0) FailWriting(errno);
  if (to.Close() != 0) FailWriting(errno);
  temp_.Remove();
  NoteWrittenInPlace(fileName_);
}

ReplacedFile PendingFile::Commit() {
  Resume();
  Finish();
  ReplacedFile replaced;
  if (fd_ >= 0 && !temp_.Held()) {
    // A link cannot replace a file: a new name is given at once, an existing
    // file (or one made since we looked) is replaced by renaming a temporary
    // name over it.
    int error = keptMode_ ? EEXIST : LinkUnnamedFile(fd_, target_);
    if (error == EEXIST && !resolved_) {
      // Something is at the name: what it is decides how it is replaced.
      ResolveTarget();
      if (keptMode_) {
        if (const int kept = KeepModeOf(fd_)) FailWriting(kept);
      } else {
        error = LinkUnnamedFile(fd_, target_);  // a symbolic link to no file yet, or a name just freed
      }
    }
    if (error == EEXIST) {
      LinkUnderTemporaryName();
    } else if (error == ENOENT || error == EPERM || error == EXDEV) {
      // A symbolic link to another file system takes a copy made there.
      CopyUnderTemporaryName(error);
    } else if (error != 0) {
      Fail(error);
    } else if (hidden_ == HiddenName::kOfTheFile) {
      // The name was free, but what a killed write of it left may be there.
      ::unlink(HiddenNameBeside(target_, "new").c_str());
    }
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  if (temp_.Held()) {
    replaced = ReplacedFile(::open(target_.c_str(), O_PATH | O_CLOEXEC));
    if (::rename(temp_.Name().c_str(), target_.c_str()) == 0) {
      temp_.Release();
    } else if (errno == EBUSY && replaced.Held()) {
      // A mount point (a file bind-mounted into a container) cannot be
      // renamed over: the new content, complete in the copy, is written
      // into it instead.
      WriteInPlace();
      return ReplacedFile();
    } else {
      Fail(errno);  // the new file is removed with its temporary name
    }
  }
  if (flush_ == Flush::kYes) FlushFolderOf(target_);
  return replaced;
}

void PendingFile::Park() {
  if (hidden_ != HiddenName::kOfTheFile) Fail("only a file with a hidden name of its own can be put aside");
  if (parked_ || fd_ < 0) return;
  if (!temp_.Held()) {
    // The hidden name goes beside the file a link at the name leads to, as
    // Commit would rename it there; what is at the name is looked at once, now.
    if (!resolved_) ResolveTarget();
    int error =
        MakeHidden(target_, hidden_, temp_, [&](const std::string& name) { return LinkUnnamedFile(fd_, name); });
    if (error == ENOENT || error == EPERM || error == EXDEV) {
      // Not linkable here (or not into that folder): a copy under the hidden name instead.
      if (error != EXDEV) unnamedFilesCannotBeLinked = true;
      FileDescriptor unnamed(std::exchange(fd_, -1));
      const int copy = CreateHidden();
      if (copy < 0) Fail(errno);
      fd_ = copy;
      error = CopyWhole(unnamed.get(), fd_) < 0 ? errno : 0;
      if (error != 0) FailWriting(error);
    } else if (error != 0) {
      Fail(error);
    }
  }
  struct stat info {};
  if (::fstat(fd_, &info) != 0) FailWriting(errno);
  parkedDevice_ = info.st_dev;
  parkedInode_ = info.st_ino;
  // A deferred write error shows here.
  if (::close(std::exchange(fd_, -1)) != 0) FailWriting(errno);
  parked_ = true;
}

void PendingFile::Resume() {
  if (!parked_) return;
  // Non-blocking, so that a FIFO put at the name does not wait for a reader.
  const int fd = ::open(temp_.Name().c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && errno != ELOOP) FailWriting(errno);
  struct stat info {};
  const bool same = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == parkedDevice_ &&
                    info.st_ino == parkedInode_;
  if (!same) {
    if (fd >= 0) ::close(fd);
    const std::string name = temp_.Name();
    // The name is this writer's alone: what was put there is removed, never written to.
    temp_.Remove();
    Fail("its hidden name " + Quoted(name) + " was replaced while the file was put aside");
  }
  fd_ = fd;
  parked_ = false;
}

ReplacedFile::~ReplacedFile() {
  if (fd_ >= 0) ::close(fd_);
}

ReplacedFile& ReplacedFile::operator=(ReplacedFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReplacedFileReleaser::ReplacedFileReleaser(std::size_t maxHeld, int threads)
    : maxHeld_(maxHeld), threadCount_(std::max(1, threads)) {}

void ReplacedFileReleaser::StartThreads() {
  started_ = true;
  // Room for every thread first: growing the list after a thread started
  // could throw, and the destructor would then wait for threads never told to stop.
  try {
    threads_.reserve(static_cast<std::size_t>(threadCount_));
  } catch (const std::bad_alloc&) {
    return;  // without threads each file is let go of at once
  }
  for (int i = 0; i < threadCount_; ++i) {
    try {
      threads_.emplace_back([this] { Run(); });
    } catch (const std::system_error&) {
      break;  // without threads each file is let go of at once
    }
  }
}

ReplacedFileReleaser::~ReplacedFileReleaser() {
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}  // the threads let go of the rest before they are joined

void ReplacedFileReleaser::Release(ReplacedFile file) {
  if (!file.Held()) return;  // a new name replaced nothing: no thread need wake
  std::unique_lock lock(mutex_);
  // The threads start with the first file replaced: most runs replace none.
  if (!started_) StartThreads();
  // Each file held is an open descriptor: a few at most.
  if (threads_.empty() || held_.size() >= maxHeld_) return;  // let go of here
  held_.push_back(std::move(file));
  lock.unlock();
  changed_.notify_all();
}

void ReplacedFileReleaser::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return finished_ || !held_.empty(); });
    if (held_.empty()) return;
    ReplacedFile file = std::move(held_.front());
    held_.pop_front();
    lock.unlock();
    file = ReplacedFile();
    lock.lock();
  }
}

void PendingFile::Fail(int error) const { Fail(SystemErrorText(error)); }

void PendingFile::Fail(const std::string& reason) const {
  throw EFCreateError("Cannot create file " + Quoted(fileName_) + ": " + reason);
}

void WriteWholeFile(const std::string& fileName, const std::uint8_t* data, std::size_t size) {
  PendingFile(fileName, data, size, Flush::kYes).Commit();
}
