// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Whole-file reads and writes with errors that name the file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system/TemporaryNames.h"

// Leaves new elements uninitialised, so that a buffer about to be filled by
// read() is not first cleared: for a large picture that is a whole extra pass.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using FileBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// A file open for reading. Every failure throws EFOpenError naming the file
// and the reason.
class InputFile {
 public:
  // Refuses folders, anything else that is not a regular file (a FIFO, a
  // device, a socket) without waiting on it, and files larger than maxSize bytes.
  InputFile(const std::string& fileName, std::size_t maxSize);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The size when the file was opened.
  std::size_t Size() const { return size_; }
  // The open descriptor, owned by this object.
  int Descriptor() const { return fd_; }
  // Reads up to size bytes from offset; fewer only where the file ends. Safe
  // to call from several threads at once.
  std::size_t ReadAt(std::size_t offset, std::uint8_t* buffer, std::size_t size) const;
  // Everything up to the size the file had when opened, or to its end if it shrank since.
  FileBytes ReadAll() const;

 private:
  std::string name_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

// Throws EFOpenError naming the file and the reason.
FileBytes ReadWholeFile(const std::string& fileName, std::size_t maxSize);

// The file that a PendingFile replaced, held open so that the file system
// lets go of it only when this is dropped. Where freeing a file's blocks waits
// on the disk (a file system that discards them), the wait can then be spent
// on another thread instead of inside the rename, which holds the folder.
class ReplacedFile {
 public:
  ReplacedFile() = default;
  explicit ReplacedFile(int fd) : fd_(fd) {}
  ~ReplacedFile();
  ReplacedFile(ReplacedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ReplacedFile& operator=(ReplacedFile&& other) noexcept;

  // Whether there was a file to replace.
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Lets go of replaced files on threads of its own, a few at once: where that
// waits on the disk, the caller need not. Several cuts at once may share one.
// Dropping it waits until every file handed over has been let go of.
class ReplacedFileReleaser {
 public:
  // Holds maxHeld files at most, let go of on `threads` threads; past that,
  // Release lets go of them itself.
  explicit ReplacedFileReleaser(std::size_t maxHeld = kMaxHeld, int threads = kThreads);
  ~ReplacedFileReleaser();
  ReplacedFileReleaser(const ReplacedFileReleaser&) = delete;
  ReplacedFileReleaser& operator=(const ReplacedFileReleaser&) = delete;

  void Release(ReplacedFile file);

 public:
  // Each file held is an open descriptor: a few at most.
  static constexpr std::size_t kMaxHeld = 64;
  static constexpr int kThreads = 4;

 private:

  // Starts the threads, once; called with mutex_ held.
  void StartThreads();
  void Run();

  const std::size_t maxHeld_;
  const int threadCount_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ReplacedFile> held_;
  bool finished_ = false;
  bool started_ = false;
  std::vector<std::jthread> threads_;  // last, so that they start after the rest and are joined first
};

// Whether a PendingFile reaches the disk before it takes its name.
enum class Flush {
  kNo,   // the file system writes it when it will: a crash soon after may leave it empty
  kYes,  // the file is flushed before it takes its name, and its folder after
};

// The hidden name a PendingFile has while it has one.
enum class HiddenName {
  kRandom,     // a new one each time: for files that no lock keeps to one writer
  kOfTheFile,  // HiddenNameBeside(the file, "new"): for files whose writer holds a lock on them
};

// A new file holding the bytes, written beside fileName without a name (or,
// where the file system cannot do that, under a hidden temporary one) until
// Commit gives it fileName, so that a failed write (a full disk) leaves any
// earlier file as it was and never a truncated one. Dropped without Commit,
// it is removed. Several may be written at once on different threads.
// Failures throw EFCreateError naming fileName and the reason.
//
// A process ended by SIGINT, SIGTERM or SIGHUP leaves nothing behind where
// the program called RemoveTemporaryNamesOnSignals. One killed outright
// (SIGKILL, a power cut) leaves nothing of an unnamed file, but a file under
// its hidden name stays: between being linked and taking the name of a file
// it replaces, or for its whole life where the file system has no unnamed
// files. With HiddenName::kOfTheFile that is ".NAME.velmora-new" beside file
// NAME, and the next such PendingFile of the same file removes it by the
// time it takes the name, whether it needs the hidden name or not; a random
// name stays until someone removes it.
//
// A symbolic link at fileName is followed, and the file it names is replaced,
// or created when it does not exist yet, as writing through the link would.
// Only a regular file is replaced (keeping its owner, group and permissions
// where we may); a folder, device, FIFO or socket of that name is refused. A
// replaced file's other hard links keep the old content.
//
// Two fallbacks keep writing possible where the usual way is refused: where
// an unnamed file cannot be linked (no /proc, and a kernel before 6.10 that
// lets only the privileged link by descriptor), the file is copied to a
// hidden name first; where an existing file cannot be renamed over (a file
// bind-mounted into a container), the complete new content is written into
// it in place, which its hard links then share, and a line on standard
// error says so.
// Like the kernel, it follows no link in a sticky folder that everyone may
// write to (such as /tmp) when the link belongs to neither this user nor the
// folder's owner, wherever on the path the link is: someone else may have
// planted it there. The kernel's own check may be turned off
// (fs.protected_symlinks), and root's writes need it most.
class PendingFile {
 public:
  PendingFile(const std::string& fileName, const std::uint8_t* data, std::size_t size, Flush flush = Flush::kNo,
              HiddenName hidden = HiddenName::kRandom);
  // An empty new file, to be filled with WriteAt before Commit.
  explicit PendingFile(const std::string& fileName, Flush flush = Flush::kNo, HiddenName hidden = HiddenName::kRandom);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Writes bytes at offset; safe to call from several threads for different ranges.
  void WriteAt(std::size_t offset, const std::uint8_t* data, std::size_t size);
  // Writes head then data, one after the other from offset, in one call
  // where the system takes it all.
  void WriteAt(std::size_t offset, const std::uint8_t* head, std::size_t headSize, const std::uint8_t* data,
               std::size_t size);

  // Gives the new file its name; returns the file replaced, if there was one.
  ReplacedFile Commit();

  // Closes the file's descriptor, so that many may be in flight under a low
  // open-file limit; the next WriteAt or Commit opens it again. Only with
  // HiddenName::kOfTheFile: an unnamed file is first linked under its hidden
  // name, and what is found at that name later is written to only if it is
  // still this file (never through a link put there meanwhile). Not while
  // another thread writes to the same file.
  void Park();
  bool Parked() const { return parked_; }

 private:
  // Gives it the mode it keeps and flushes it as asked; once.
  void Finish();
  [[noreturn]] void FailWriting(int error);
  [[noreturn]] void Fail(int error) const;
  [[noreturn]] void Fail(const std::string& reason) const;
  // Follows symbolic links at fileName_ and on its folders into target_;
  // returns whether a file is there, with what lstat says of it.
  bool ResolveLinks(struct stat& found);
  // Creates the new file under a hidden name beside target_, held as temp_;
  // returns its descriptor.
  int CreateHidden();
  // Looks at what is at the name: refuses what may not be replaced, and
  // notes the mode, owner and group of a file that will be.
  void ResolveTarget();
  // Gives the file at fd the mode, owner and group noted; returns 0 or the error number.
  int KeepModeOf(int fd) const;
  // Links the unnamed file into its folder under a free temporary name.
  void LinkUnderTemporaryName();
  // Where the unnamed file cannot be linked (the error linkat gave):
  // copies it to a new file under a hidden name instead.
  void CopyUnderTemporaryName(int linkError);
  // Where the file cannot be renamed over: writes the content of the file
  // under the temporary name into it.
  void WriteInPlace();
  // Opens a parked file again by its hidden name.
  void Resume();

  std::string fileName_;
  std::string target_;    // fileName_, or the file a symbolic link of that name points to
  Flush flush_;
  HiddenName hidden_;
  bool resolved_ = false;           // whether ResolveTarget has looked at the name
  bool foldersWalked_ = false;      // whether target_'s folders are free of links
  std::optional<mode_t> keptMode_;  // that of the file replaced, and its owner and group
  uid_t keptOwner_ = 0;
  gid_t keptGroup_ = 0;
  bool finished_ = false;
  int fd_ = -1;         // the new file, until it has a name
  TemporaryName temp_;  // its temporary name while it has one
  bool parked_ = false;  // closed by Park, and not opened again yet
  dev_t parkedDevice_ = 0;  // the file parked, which only it may be when opened again
  ino_t parkedInode_ = 0;
};

// Removes what a killed PendingFile with HiddenName::kOfTheFile left of
// fileName, following links at fileName as it does; returns whether there
// was such a file. Only for a caller that holds the lock on fileName.
bool RemoveLeftoverOf(const std::string& fileName);

// Replaces the file's content with the bytes through a PendingFile, flushed
// to the disk. Throws EFCreateError naming the file and the reason.
void WriteWholeFile(const std::string& fileName, const std::uint8_t* data, std::size_t size);
