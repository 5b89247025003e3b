#include "platform/system/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/system/SysUtils.h"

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

// The umask can only be read by setting it, so two threads reading it at once
// could leave it at 0.
mode_t CurrentUmask() {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// A name for the new file in the folder of fileName, short enough for any
// name that fileName itself may have.
std::string TempNameBeside(const std::string& fileName) {
  const auto slash = fileName.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : fileName.substr(0, slash + 1);
  return folder + ".velmora-XXXXXX";
}

}  // namespace

InputFile::InputFile(const std::string& fileName, std::size_t maxSize) : name_(fileName) {
  FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) throw EFOpenError("Cannot open file " + Quoted(fileName) + ": " + SystemErrorText(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    throw EFOpenError("Cannot open file " + Quoted(fileName) + ": " + SystemErrorText(errno));
  }
  if (S_ISDIR(info.st_mode)) throw EFOpenError("Cannot open file " + Quoted(fileName) + ": it is a folder");
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > maxSize) {
    throw EFOpenError("Cannot open file " + Quoted(fileName) + ": it is larger than " +
                      std::to_string(maxSize >> 20) + " MiB");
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
    if (got < 0) throw EFOpenError("Cannot read file " + Quoted(name_) + ": " + SystemErrorText(errno));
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

PendingFile::PendingFile(const std::string& fileName, const std::uint8_t* data, std::size_t size)
    : fileName_(fileName), target_(fileName) {
  // Through a symbolic link the file it names is replaced, not the link.
  struct stat existing {};
  if (::lstat(fileName.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
    if (char* resolved = ::realpath(fileName.c_str(), nullptr)) {
      target_ = resolved;
      std::free(resolved);
    }
  }
  if (::stat(target_.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) Fail(EISDIR);
    // Replacing the file through a new one would get round its write protection.
    if (::access(target_.c_str(), W_OK) != 0) Fail(errno);
  }

  std::string tempName = TempNameBeside(target_);
  FileDescriptor file(::mkostemp(tempName.data(), O_CLOEXEC));
  if (file.get() < 0) Fail(errno);
  int error = WriteAll(file.get(), data, size);
  if (error == 0) {
    // Keep the permissions of a file we replace; new files get the usual ones.
    const mode_t mode =
        ::stat(target_.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(file.get(), mode) != 0) error = errno;
  }
  const int closeError = file.Close();
  if (error == 0) error = closeError;
  if (error != 0) {
    ::unlink(tempName.c_str());
    Fail(error);
  }
  tempName_ = std::move(tempName);
}

PendingFile::~PendingFile() {
  if (!tempName_.empty()) ::unlink(tempName_.c_str());
}

ReplacedFile PendingFile::Commit() {
  ReplacedFile replaced(::open(target_.c_str(), O_PATH | O_CLOEXEC));
  if (::rename(tempName_.c_str(), target_.c_str()) != 0) Fail(errno);  // the destructor removes the new file
  tempName_.clear();
  return replaced;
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

ReplacedFileReleaser::ReplacedFileReleaser() {
  for (int i = 0; i < kThreads; ++i) {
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
  std::unique_lock lock(mutex_);
  // Each file held is an open descriptor: a few at most.
  if (threads_.empty() || held_.size() >= kMaxHeld) return;  // let go of here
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

void PendingFile::Fail(int error) const {
  throw EFCreateError("Cannot create file " + Quoted(fileName_) + ": " + SystemErrorText(error));
}

void WriteWholeFile(const std::string& fileName, const std::uint8_t* data, std::size_t size) {
  PendingFile(fileName, data, size).Commit();
}
