#include "platform/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/SysUtils.h"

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

mode_t CurrentUmask() {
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

FileBytes ReadWholeFile(const std::string& fileName, std::size_t maxSize) {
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
  FileBytes bytes(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EFOpenError("Cannot read file " + Quoted(fileName) + ": " + SystemErrorText(errno));
    if (got == 0) break;  // the file shrank while we read it
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

void WriteWholeFile(const std::string& fileName, const std::uint8_t* data, std::size_t size) {
  const auto fail = [&](int error) {
    throw EFCreateError("Cannot create file " + Quoted(fileName) + ": " + SystemErrorText(error));
  };
  // Through a symbolic link the file it names is replaced, not the link.
  std::string target = fileName;
  struct stat existing {};
  if (::lstat(fileName.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
    if (char* resolved = ::realpath(fileName.c_str(), nullptr)) {
      target = resolved;
      std::free(resolved);
    }
  }
  if (::stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) fail(EISDIR);
    // Replacing the file through a new one would get round its write protection.
    if (::access(target.c_str(), W_OK) != 0) fail(errno);
  }

  std::string tempName = TempNameBeside(target);
  FileDescriptor file(::mkostemp(tempName.data(), O_CLOEXEC));
  if (file.get() < 0) fail(errno);
  int error = WriteAll(file.get(), data, size);
  if (error == 0) {
    // Keep the permissions of a file we replace; new files get the usual ones.
    const mode_t mode =
        ::stat(target.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : (0666 & ~CurrentUmask());
    if (::fchmod(file.get(), mode) != 0) error = errno;
  }
  const int closeError = file.Close();
  if (error == 0) error = closeError;
  if (error == 0 && ::rename(tempName.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(tempName.c_str());
    fail(error);
  }
}
