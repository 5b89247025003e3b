// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Reading and writing whole files in a world that others share: FIFOs and
// devices where a picture should be, processes killed mid-write, symbolic
// links planted in shared folders.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system/FileIO.h"
#include "platform/system/SysUtils.h"
#include "tests/ChildProcess.h"
#include "tests/FileContents.h"
#include "tests/SyscallFaults.h"
#include "tests/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Hidden names count too, since directory_iterator skips just "." and "..". A temporary file left
// beside the written one therefore makes a comparison fail, and the sorted set makes the order of
// the folder's entries irrelevant.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

void WriteText(const std::string& path, const std::string& text) {
  WriteWholeFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Makes and commits the file in one statement. What Commit returns is a temporary, so a replaced
// file it holds is let go of at the semicolon. A test that needs to look between the two steps, or
// at the returned value, builds the PendingFile itself.
void WriteStrip(const std::string& path, const std::string& text) {
  PendingFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()).Commit();
}

// A strip as a cut writes it, holding the lock on it.
void WriteLockedStrip(const std::string& path, const std::string& text) {
  PendingFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), Flush::kNo,
              HiddenName::kOfTheFile)
      .Commit();
}

// The ways a file is written: a strip, whose name is looked at only when
// naming it finds something there, with a random hidden name or one of its
// own, and a file flushed to the disk, whose name is looked at first.
struct Writer {
  const char* name;
  void (*write)(const std::string& path, const std::string& text);
};
constexpr Writer kWriters[] = {{"strip", WriteStrip}, {"locked strip", WriteLockedStrip}, {"flushed", WriteText}};

// ---------------------------------------------------------------------------
// Reading what is not a regular file

enum class Special { kFifo, kDeviceLink, kSocket, kFolder };

struct SpecialCase {
  const char* name;
  Special kind;
  // Searched for as a substring, next to the path, so the rest of the message's wording may change
  // without breaking the tests.
  std::string reason;  // part of the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SpecialCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const SpecialCase& c, std::ostream* out) { *out << c.name; }

class SpecialFileTest : public testing::TestWithParam<SpecialCase> {};

TEST_P(SpecialFileTest, IsRefusedAtOnceWithItsName) {
  const SpecialCase& c = GetParam();
  TempDir dir;
  const std::string path = dir / "picture.bmp";
  switch (c.kind) {
    case Special::kFifo:
      // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
      // does so here. A plain open would block until the child is killed.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Special::kDeviceLink:
      // A read from this device never comes to an end, so code that reads until the end of the
      // file would not return. The path itself is a link, so its type has to be judged by what it
      // leads to.
      fs::create_symlink("/dev/zero", path);
      break;
    case Special::kSocket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // The address was zeroed and one byte less than the field is copied, so the text stays
      // terminated. The path has to fit in that field, because bind makes the node under the text
      // that stands there.
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      // It is bind that makes the node in the folder. The node outlasts the descriptor, which may
      // therefore be closed before the path is tried.
      ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
      break;
    }
    case Special::kFolder:
      fs::create_directory(path);
      break;
  }
  // The window's Open would otherwise do nothing instead of saying why.
  EXPECT_EQ(FileExists(path), c.kind != Special::kFolder);
  // In a child, so that a read that blocks is killed rather than hanging the tests.
  const int code = ExitCodeInChild([&] {
    // The child can report back just a number, so the message is judged in here: 0 when both the
    // path and the reason are found, 2 when either is missing. The return of 1 below is reached
    // when the read ends without an error.
    try {
      ReadWholeFile(path, 1 << 20);
    } catch (const EFOpenError& error) {
      const std::string message = error.Message();
      return message.find(path) != std::string::npos && message.find(c.reason) != std::string::npos ? 0 : 2;
    }
    return 1;
  });
  EXPECT_EQ(code, 0) << "1: read as a file, 2: wrong message, -1: blocked or crashed";
}

// The lambda turns the row's name into the last part of the test's name, as in
// Kinds/SpecialFileTest.IsRefusedAtOnceWithItsName/Fifo. GoogleTest takes letters, digits and
// underscores there and wants the names unique within the suite, so a new row needs such a name.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialFileTest,
    testing::Values(SpecialCase{"Fifo", Special::kFifo, "a FIFO, not a regular file"},
                    SpecialCase{"LinkToDevZero", Special::kDeviceLink, "a character device, not a regular file"},
                    // A socket cannot even be opened.
                    SpecialCase{"Socket", Special::kSocket, SystemErrorText(ENXIO)},
                    SpecialCase{"Folder", Special::kFolder, "it is a folder"}),
    [](const testing::TestParamInfo<SpecialCase>& row) { return std::string(row.param.name); });

TEST(FileExistsTest, FolderAndNothingAreNotFiles) {
  TempDir dir;
  EXPECT_FALSE(FileExists(dir.path().string()));
  EXPECT_FALSE(FileExists(dir / "missing.bmp"));
  EXPECT_FALSE(FileExists(""));
}

// ---------------------------------------------------------------------------
// Writing: nothing left behind

bool FolderKeepsUnnamedFiles(const std::string& folder) {
  // O_TMPFILE makes a file without a name in the given folder, so the probe leaves no entry and
  // its storage is freed by the close. The open fails where the file system cannot do this.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A file without a name is freed by the kernel once its last descriptor is gone, even after
// SIGKILL, when no code of the process can tidy up. The folder must therefore list the same names
// before and after.
TEST(PendingFileTest, KilledProcessLeavesNothingBehind) {
  TempDir dir;
  // Where new bytes must have a name from the start, a killed process cannot take that name away
  // again, so the promise tested here could not hold.
  if (!FolderKeepsUnnamedFiles(dir.path())) GTEST_SKIP() << "this file system has no unnamed files";
  WriteText(dir / "old.bmp", "old");
  const std::set<std::string> before = Names(dir.path());
  const std::vector<std::uint8_t> bytes(100000, 7);
  // One name is free and one is taken, so both making and replacing a file are interrupted before
  // Commit. The expected listing is just old.bmp in both rounds.
  for (const char* name : {"new.bmp", "old.bmp"}) {
    const std::string path = dir / name;
    const int code = ExitCodeInChild([&] {
      PendingFile file(path, bytes.data(), bytes.size());
      ::raise(SIGKILL);  // no destructor runs
      return 0;
    });
    // Shows that the child really died from the signal. A 0 would mean that it went on to the
    // return and that the destructor had its chance to run.
    EXPECT_EQ(code, -1);
    EXPECT_EQ(Names(dir.path()), before) << name;
  }
  EXPECT_EQ(FileContent(dir / "old.bmp"), "old");
}

TEST(PendingFileTest, CommitNamesAndDropRemoves) {
  TempDir dir;
  const std::string path = dir / "a.bmp";
  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  // The empty text stands for "no earlier file", which is what the tests of *earlier below ask.
  // The other text has 18 characters against the 3 new ones, so writing over it without cutting it
  // would show as "newlier and longer".
  for (const char* earlier : {"", "earlier and longer"}) {
    SCOPED_TRACE(earlier);
    if (*earlier) WriteText(path, earlier);
    {
      // The inner block ends without a Commit, so the destructor runs here. The name must then be
      // as it was: the earlier text, or no file and an empty folder.
      PendingFile dropped(path, bytes, sizeof bytes);
    }
    EXPECT_EQ(FileContent(path), *earlier ? std::optional<std::string>(earlier) : std::nullopt);
    EXPECT_EQ(Names(dir.path()).size(), *earlier ? 1u : 0u);

    PendingFile file(path, bytes, sizeof bytes);
    EXPECT_EQ(FileContent(path), *earlier ? std::optional<std::string>(earlier) : std::nullopt)
        << "visible before Commit";
    const ReplacedFile replaced = file.Commit();
    // Commit hands back the file that had the name before, and Held tells whether there was one:
    // false in the first round, true in the second.
    EXPECT_EQ(replaced.Held(), *earlier != '\0');
    EXPECT_EQ(FileContent(path), "new");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"a.bmp"});
    fs::remove(path);
  }
}

// Another writer may make or remove the file between the new one's start and
// its Commit: the name still ends with the new content and nothing else.
TEST(PendingFileTest, CommitTakesTheNameWhateverHappenedToItMeanwhile) {
  TempDir dir;
  const std::string path = dir / "a.bmp";
  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "removed meanwhile" : "made meanwhile");
    if (existed) WriteText(path, "earlier");
    // The pending file starts while the name is in one state, and the lines below turn that state
    // round before Commit. Anything remembered about the name from this moment would be out of
    // date.
    PendingFile file(path, bytes, sizeof bytes);
    if (existed) {
      fs::remove(path);
    } else {
      WriteText(path, "made meanwhile");
    }
    const ReplacedFile replaced = file.Commit();
    // Held goes by what Commit found, not by what was there at the start. A file made meanwhile
    // gives true although the name was free at first, and a file removed meanwhile gives false.
    EXPECT_EQ(replaced.Held(), !existed);
    EXPECT_EQ(FileContent(path), "new");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"a.bmp"});
    fs::remove(path);
  }
}

// Used on /proc/self/task, with one entry per thread, and /proc/self/fd, with one per open
// descriptor. The iterator's own descriptor is counted in the latter, but equally before and
// after, so comparing two counts still works.
std::size_t EntriesIn(const char* folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

// Files replaced by a batch are let go of on threads of their own, which
// start only when a first file is handed over; dropping the releaser waits
// until every file handed over is closed.
TEST(ReplacedFileReleaserTest, StartsThreadsOnlyForReplacedFilesAndClosesThemAll) {
  TempDir dir;
  const std::size_t threadsBefore = EntriesIn("/proc/self/task");
  const std::size_t filesBefore = EntriesIn("/proc/self/fd");
  {
    ReplacedFileReleaser releaser;
    const std::uint8_t bytes[] = {'n', 'e', 'w'};
    // Twenty names that were free: these commits replace nothing, so Release gets nothing to close
    // and the thread count checked below must not move.
    for (int i = 0; i < 20; ++i) {
      releaser.Release(PendingFile(dir / ("new" + std::to_string(i)), bytes, sizeof bytes).Commit());
    }
    EXPECT_EQ(EntriesIn("/proc/self/task"), threadsBefore) << "threads started for new files";

    for (int i = 0; i < 200; ++i) WriteText(dir / ("old" + std::to_string(i)), "old");
    std::vector<std::thread> cutters;
    // Four threads share the one releaser. Thread t takes t, t + 4, t + 8 and so on, so the 200
    // files are split into 50 each and no two threads write the same name.
    for (int t = 0; t < 4; ++t) {
      // t is captured by value because the loop changes it while the thread may still be reading
      // it. The rest is shared by reference, so the threads must be joined before this block ends.
      cutters.emplace_back([&, t] {
        for (int i = t; i < 200; i += 4) {
          releaser.Release(PendingFile(dir / ("old" + std::to_string(i)), bytes, sizeof bytes).Commit());
        }
      });
    }
    for (std::thread& cutter : cutters) cutter.join();
  }
  // Checked after the block, since the releaser's destructor is what waits for the files to be
  // closed. Inside the block some descriptors and threads could still be there.
  EXPECT_EQ(EntriesIn("/proc/self/fd"), filesBefore);
  EXPECT_EQ(EntriesIn("/proc/self/task"), threadsBefore);
  // 20 new names and 200 replaced ones. A larger count would mean that a temporary name was left
  // behind.
  EXPECT_EQ(Names(dir.path()).size(), 220u);
  EXPECT_EQ(FileContent(dir / "old199"), "new");
}

TEST(PendingFileTest, NewFileFollowsTheUmaskAndReplacedFileKeepsItsMode) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    TempDir dir;
    // A new file asked for with 0666 becomes 0640 under this mask. The mask belongs to the whole
    // process, so it is put back before the checks.
    const mode_t previous = ::umask(027);
    writer.write(dir / "new.bmp", "new");
    writer.write(dir / "old.bmp", "old");
    // This mode has a bit that the mask would take away: 0604 would become 0600. Finding 0604
    // after the replacement shows that the mode was copied from the old file and not filtered
    // again.
    ASSERT_EQ(::chmod((dir / "old.bmp").c_str(), 0604), 0);
    writer.write(dir / "old.bmp", "replaced");
    ::umask(previous);
    EXPECT_EQ(fs::status(dir / "new.bmp").permissions(), fs::perms(0640));
    EXPECT_EQ(fs::status(dir / "old.bmp").permissions(), fs::perms(0604));
    EXPECT_EQ(FileContent(dir / "old.bmp"), "replaced");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"new.bmp", "old.bmp"}));
  }
}

// Writing over what is not a regular file, directly or through a link: the
// node stays as it was and the error names the file and what it is.
TEST(PendingFileTest, RefusesToReplaceFoldersDevicesFifosAndSockets) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, (dir / "socket").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  struct Case {
    std::string name;    // written to
    // A relative target is meant from the test's folder, both as the text of the link and when the
    // path is put together below. Where name and target are equal no link is made and the node is
    // written to directly.
    std::string target;  // what it is, or leads to
    std::string reason;
  };
  std::vector<Case> cases = {
      {"folder", "folder", SystemErrorText(EISDIR)},
      {"link-to-folder", "folder", SystemErrorText(EISDIR)},
      {"fifo", "fifo", "a FIFO, not a regular file"},
      {"link-to-fifo", "fifo", "a FIFO, not a regular file"},
      {"socket", "socket", "a socket, not a regular file"},
      {"link-to-device", "/dev/null", "a character device, not a regular file"},
  };
  // A device node of our own, where we may make one.
  if (::mknod((dir / "null-copy").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    // Making a device node takes privileges, so this case is added only when mknod succeeded. The
    // node lies in the test's own folder, not in /dev.
    cases.push_back({"link-to-device-copy", "null-copy", "a character device, not a regular file"});
  }
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    if (c.name != c.target) fs::create_symlink(c.target, path);
    const std::string target = c.target.starts_with("/") ? c.target : dir / c.target;
    const fs::file_type before = fs::status(target).type();
    for (const Writer& writer : kWriters) {
      SCOPED_TRACE(c.name + " as " + writer.name);
      // Opening a FIFO for writing can block as well, when nobody reads it, so each attempt runs
      // in a child.
      const int code = ExitCodeInChild([&] {
        try {
          writer.write(path, "strip");
        } catch (const EFCreateError& error) {
          const std::string message = error.Message();
          return message.find(path) != std::string::npos && message.find(c.reason) != std::string::npos ? 0 : 2;
        }
        return 1;
      });
      EXPECT_EQ(code, 0) << "1: replaced, 2: wrong message, -1: blocked or crashed";
      EXPECT_EQ(fs::status(target).type(), before);
      // symlink_status looks at the path itself, while status in the line above follows links. For
      // link-to-fifo the target must still be a FIFO and the path still a link; for fifo both are
      // the same node.
      EXPECT_EQ(fs::symlink_status(path).type(), c.name == c.target ? before : fs::file_type::symlink);
    }
  }
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(PendingFileTest, ReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    TempDir dir;
    const std::string path = dir / "velmora.ini";
    writer.write(path, "old");
    // The file now belongs to neither the writer's user nor its group. A replacement is made by
    // root, so it keeps these numbers only if they are carried over from the old file.
    ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
    writer.write(path, "new");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 4242u);
    EXPECT_EQ(info.st_gid, 4343u);
    EXPECT_EQ(FileContent(path), "new");
    // A new file is the writer's.
    writer.write(dir / "new.bmp", "x");
    ASSERT_EQ(::stat((dir / "new.bmp").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
  }
}

// ---------------------------------------------------------------------------
// What a killed cut leaves: a strip under its own hidden name

// What may be at a strip's own hidden name before it is written: a file a
// killed cut left, or a link someone planted to have us write through it.
enum class Leftover { kFile, kLinkToMyFile, kLinkToNoFile };

// On every way of writing a strip: the usual one, a file system without
// unnamed files (the new strip has the hidden name from the start), and a
// kernel that cannot link them (a copy is made under the hidden name).
struct WayCase {
  const char* name;
  std::vector<SyscallFault> faults;
};

void PrintTo(const WayCase& c, std::ostream* out) { *out << c.name; }

class LeftoverTest : public ::testing::TestWithParam<WayCase> {};

TEST_P(LeftoverTest, IsRemovedAndNothingIsWrittenThroughIt) {
  const WayCase& c = GetParam();
  for (const Leftover leftover : {Leftover::kFile, Leftover::kLinkToMyFile, Leftover::kLinkToNoFile}) {
    for (const bool stripExists : {true, false}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(leftover)) + (stripExists ? ", over a strip" : ", a new strip"));
      TempDir dir;
      const std::string strip = dir / "a.bmp.part1.bmp";
      const std::string hidden = dir / ".a.bmp.part1.bmp.velmora-new";
      WriteText(dir / "mine.bmp", "mine");
      if (stripExists) WriteText(strip, "old");
      switch (leftover) {
        case Leftover::kFile:
          WriteText(hidden, std::string(1000, 'k'));
          break;
        case Leftover::kLinkToMyFile:
          fs::create_symlink(dir / "mine.bmp", hidden);
          break;
        case Leftover::kLinkToNoFile:
          fs::create_symlink(dir / "made.bmp", hidden);
          break;
      }
      const int code = ExitCodeInChild([&] {
        if (!c.faults.empty() && !FailSyscalls(c.faults)) return 77;
        WriteLockedStrip(strip, "new");
        return 0;
      });
      if (code == 77) GTEST_SKIP() << "seccomp is not available";
      ASSERT_EQ(code, 0);
      EXPECT_EQ(FileContent(strip), "new");
      EXPECT_EQ(FileContent(dir / "mine.bmp"), "mine");
      EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a.bmp.part1.bmp", "mine.bmp"}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PendingFile, LeftoverTest,
                         ::testing::Values(WayCase{"Usual", {}}, WayCase{"NoUnnamedFiles", kNoUnnamedFiles},
                                           WayCase{"NoLinkingByDescriptor", kNoLinkingByDescriptor}),
                         [](const ::testing::TestParamInfo<WayCase>& param) { return std::string(param.param.name); });

// A strip parked between its pieces, on every way of writing one: it holds
// no descriptor, stays reachable under its own hidden name, and is written
// whole in the end, keeping the mode of the strip it replaces.
class ParkTest : public ::testing::TestWithParam<WayCase> {};

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST_P(ParkTest, ParkedFileHoldsNoDescriptorAndIsWrittenWhole) {
  const WayCase& c = GetParam();
  TempDir dir;
  const std::string strip = dir / "a.bmp.part1.bmp";
  const std::string hidden = dir / ".a.bmp.part1.bmp.velmora-new";
  WriteText(strip, "old");
  ASSERT_EQ(::chmod(strip.c_str(), 0640), 0);
  const int code = ExitCodeInChild([&] {
    if (!c.faults.empty() && !FailSyscalls(c.faults)) return 77;
    PendingFile file(strip, Flush::kNo, HiddenName::kOfTheFile);
    file.WriteAt(4, reinterpret_cast<const std::uint8_t*>("def"), 3);
    const int open = OpenDescriptors();
    file.Park();
    if (!file.Parked() || OpenDescriptors() != open - 1) return 2;
    if (!fs::is_regular_file(fs::symlink_status(hidden))) return 3;
    file.WriteAt(0, reinterpret_cast<const std::uint8_t*>("abc "), 4);
    file.Park();
    file.Commit();
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "seccomp is not available";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(FileContent(strip), "abc def");
  EXPECT_EQ(fs::status(strip).permissions(), fs::perms(0640));
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a.bmp.part1.bmp"}));
}

// What may be put at a parked strip's hidden name while it is closed, to have
// us write through it: nothing of ours is written, whatever opens it again.
enum class Swap { kLinkToMyFile, kHardLinkToMyFile, kFifo };

TEST_P(ParkTest, SwappedHiddenNameIsNotWrittenThrough) {
  const WayCase& c = GetParam();
  for (const Swap swap : {Swap::kLinkToMyFile, Swap::kHardLinkToMyFile, Swap::kFifo}) {
    for (const bool byCommit : {false, true}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(swap)) + (byCommit ? ", opened by Commit" : ", by WriteAt"));
      TempDir dir;
      const std::string strip = dir / "a.bmp.part1.bmp";
      const std::string hidden = dir / ".a.bmp.part1.bmp.velmora-new";
      const std::string mine = dir / "mine.bmp";
      WriteText(mine, "mine");
      WriteText(strip, "old");
      const int code = ExitCodeInChild([&] {
        if (!c.faults.empty() && !FailSyscalls(c.faults)) return 77;
        PendingFile file(strip, Flush::kNo, HiddenName::kOfTheFile);
        file.WriteAt(0, reinterpret_cast<const std::uint8_t*>("new"), 3);
        file.Park();
        if (::unlink(hidden.c_str()) != 0) return 2;
        const int made = swap == Swap::kLinkToMyFile      ? ::symlink(mine.c_str(), hidden.c_str())
                         : swap == Swap::kHardLinkToMyFile ? ::link(mine.c_str(), hidden.c_str())
                                                           : ::mkfifo(hidden.c_str(), 0600);
        if (made != 0) return 3;
        try {
          if (byCommit) {
            file.Commit();
          } else {
            file.WriteAt(0, reinterpret_cast<const std::uint8_t*>("through"), 7);
          }
        } catch (const EFCreateError&) {
          return 0;
        }
        return 1;
      });
      if (code == 77) GTEST_SKIP() << "seccomp is not available";
      ASSERT_EQ(code, 0) << "1: written all the same";
      EXPECT_EQ(FileContent(mine), "mine");
      EXPECT_EQ(FileContent(strip), "old");
      EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a.bmp.part1.bmp", "mine.bmp"}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PendingFile, ParkTest,
                         ::testing::Values(WayCase{"Usual", {}}, WayCase{"NoUnnamedFiles", kNoUnnamedFiles},
                                           WayCase{"NoLinkingByDescriptor", kNoLinkingByDescriptor}),
                         [](const ::testing::TestParamInfo<WayCase>& param) { return std::string(param.param.name); });

// RemoveLeftoverOf finds the very file a write killed midway left, for a
// plain name, one so long that its hidden name is made from a hash, and a
// link at the name that leads to another folder.
TEST(RemoveLeftoverOfTest, RemovesWhatAKilledWriteLeft) {
  TempDir dir;
  fs::create_directory(dir / "elsewhere");
  fs::create_symlink("elsewhere/linked.bmp", dir / "link.bmp");
  WriteText(dir / "elsewhere/linked.bmp", "old");
  const std::string longest(255, 'n');
  for (const std::string& name : {std::string("a.bmp.part1.bmp"), longest, std::string("link.bmp")}) {
    SCOPED_TRACE(name.size() > 100 ? "a long name" : name);
    const std::string path = dir / name;
    const std::set<std::string> before = Names(dir.path());
    const std::set<std::string> beforeElsewhere = Names(dir / "elsewhere");
    const int code = ExitCodeInChild([&] {
      // Without unnamed files the new file has its hidden name from the start.
      if (!FailSyscalls(kNoUnnamedFiles)) return 77;
      PendingFile file(path, Flush::kNo, HiddenName::kOfTheFile);
      file.WriteAt(0, reinterpret_cast<const std::uint8_t*>("new"), 3);
      ::raise(SIGKILL);  // no destructor runs
      return 0;
    });
    if (code == 77) GTEST_SKIP() << "seccomp is not available";
    ASSERT_EQ(code, -1);
    ASSERT_EQ(Names(dir.path()).size() + Names(dir / "elsewhere").size(), before.size() + beforeElsewhere.size() + 1)
        << "the killed write left nothing";
    EXPECT_TRUE(RemoveLeftoverOf(path));
    EXPECT_EQ(Names(dir.path()), before);
    EXPECT_EQ(Names(dir / "elsewhere"), beforeElsewhere);
    EXPECT_FALSE(RemoveLeftoverOf(path));
  }
  EXPECT_EQ(FileContent(dir / "elsewhere/linked.bmp"), "old");
}

// ---------------------------------------------------------------------------
// Writing through symbolic links

constexpr uid_t kOtherUser = 4242;  // no account on a test machine

struct LinkCase {
  const char* name;
  mode_t folderMode;
  uid_t folderOwner;  // 0 stands for this user
  uid_t linkOwner;
  bool followed;
};

void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class SymbolicLinkTest : public testing::TestWithParam<LinkCase> {};

// A link is refused when three things come together: its folder is sticky, the folder is writable
// by all, and the link's owner is neither the writer nor the folder's owner. This is the rule of
// Linux's protected_symlinks setting. If one of the three is missing, the write goes through the
// link.
TEST_P(SymbolicLinkTest, IsFollowedOnlyWhereTheKernelWould) {
  const LinkCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  TempDir dir;
  const std::string folder = dir / "shared";
  fs::create_directory(folder);
  // The mode is set by its own call because the one given on creation is filtered by the umask,
  // which would usually take away the write bit for others that the cases depend on.
  ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
  ASSERT_EQ(::chown(folder.c_str(), c.folderOwner == 0 ? ::geteuid() : c.folderOwner, static_cast<gid_t>(-1)), 0);
  const std::string victim = dir / "mine.bmp";
  WriteText(victim, "mine");
  const std::string strip = folder + "/pic.bmp.part1.bmp";
  fs::create_symlink(victim, strip);
  // lchown changes the link itself. Plain chown would follow it and give away the victim file,
  // leaving the link with its first owner.
  ASSERT_EQ(::lchown(strip.c_str(), c.linkOwner == 0 ? ::geteuid() : c.linkOwner, static_cast<gid_t>(-1)), 0);

  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  if (c.followed) {
    PendingFile(strip, bytes, sizeof bytes).Commit();
    EXPECT_EQ(FileContent(victim), "new");
  } else {
    try {
      // Construction and Commit stand in one try, so the refusal may come from either step.
      PendingFile(strip, bytes, sizeof bytes).Commit();
      ADD_FAILURE() << "the link was followed";
    } catch (const EFCreateError& error) {
      EXPECT_NE(error.Message().find("\"" + strip + "\""), std::string::npos) << error.Message();
      EXPECT_NE(error.Message().find("symbolic link"), std::string::npos) << error.Message();
    }
    EXPECT_EQ(FileContent(victim), "mine");
  }
  // Holds for both outcomes: a followed link passes the content on to its target, a refused one
  // stays untouched, and in neither case does a regular file take the link's place.
  EXPECT_TRUE(fs::is_symlink(strip)) << "the link itself was replaced";
  EXPECT_EQ(Names(folder), std::set<std::string>{"pic.bmp.part1.bmp"});
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"mine.bmp", "shared"}));
}

const LinkCase kLinkCases[] = {
    {"OthersLinkInStickyFolderForAll", 01777, 0, kOtherUser, false},
    {"OthersLinkInStickyFolderForAllOfAThirdUser", 01777, kOtherUser + 1, kOtherUser, false},
    {"MyLinkInStickyFolderForAll", 01777, kOtherUser, 0, true},
    {"FolderOwnersLinkInStickyFolderForAll", 01777, kOtherUser, kOtherUser, true},
    {"OthersLinkInFolderForAllWithoutStickyBit", 0777, 0, kOtherUser, true},
    {"OthersLinkInStickyFolderForItsGroup", 01775, 0, kOtherUser, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SymbolicLinkTest, testing::ValuesIn(kLinkCases),
                         [](const testing::TestParamInfo<LinkCase>& row) { return std::string(row.param.name); });

// The same rule for a link to a folder on the way to the name, as the kernel
// applies it to every link of a path: reached directly, or through a link of
// my own.
class FolderLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(FolderLinkTest, IsFollowedOnlyWhereTheKernelWould) {
  const LinkCase& c = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  TempDir dir;
  const std::string shared = dir / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), c.folderMode), 0);
  ASSERT_EQ(::chown(shared.c_str(), c.folderOwner == 0 ? ::geteuid() : c.folderOwner, static_cast<gid_t>(-1)), 0);
  const std::string mine = dir / "mine";
  fs::create_directory(mine);
  const std::string link = shared + "/to-mine";
  fs::create_symlink(mine, link);
  ASSERT_EQ(::lchown(link.c_str(), c.linkOwner == 0 ? ::geteuid() : c.linkOwner, static_cast<gid_t>(-1)), 0);
  fs::create_symlink("shared/to-mine", dir / "my-link");

  for (const std::string& through : {link, dir / "my-link"}) {
    for (const Writer& writer : kWriters) {
      for (const char* name : {"old.bmp", "new.bmp"}) {
        SCOPED_TRACE(through + " as " + writer.name + ", " + name);
        WriteText(mine + "/old.bmp", "mine");
        fs::remove(mine + "/new.bmp");
        const std::string path = through + "/" + name;
        if (c.followed) {
          writer.write(path, "new");
          EXPECT_EQ(FileContent(mine + "/" + name), "new");
          continue;
        }
        try {
          writer.write(path, "new");
          ADD_FAILURE() << "the link was followed";
        } catch (const EFCreateError& error) {
          EXPECT_NE(error.Message().find("\"" + path + "\": \"" + link + "\" is a symbolic link"), std::string::npos)
              << error.Message();
        }
        EXPECT_EQ(FileContent(mine + "/old.bmp"), "mine");
        EXPECT_EQ(Names(mine), std::set<std::string>{"old.bmp"});
      }
    }
    // What a killed cut left is looked for where a write would have gone.
    const std::string leftover = mine + "/.old.bmp.velmora-new";
    WriteText(leftover, "left");
    EXPECT_EQ(RemoveLeftoverOf(through + "/old.bmp"), c.followed) << through;
    EXPECT_EQ(fs::exists(leftover), !c.followed) << through;
    fs::remove(leftover);
  }
  EXPECT_EQ(Names(shared), std::set<std::string>{"to-mine"});
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"mine", "my-link", "shared"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderLinkTest, testing::ValuesIn(kLinkCases),
                         [](const testing::TestParamInfo<LinkCase>& row) { return std::string(row.param.name); });

TEST(SymbolicLinkChainTest, PlantedLinkFurtherAlongTheChainIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    TempDir dir;
    const std::string shared = dir / "tmp";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    WriteText(dir / "mine.bmp", "mine");
    fs::create_symlink(dir / "mine.bmp", shared + "/planted");
    ASSERT_EQ(::lchown((shared + "/planted").c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
    // The chain is strip.bmp, then tmp/planted, then mine.bmp. The first link is the writer's own
    // and lies in an ordinary folder, so the refusal has to come from checking the second link,
    // which another user owns in a sticky folder.
    fs::create_symlink("tmp/planted", dir / "strip.bmp");  // my own link, relative to its folder
    EXPECT_THROW(writer.write(dir / "strip.bmp", "new"), EFCreateError);
    EXPECT_EQ(FileContent(dir / "mine.bmp"), "mine");
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"mine.bmp", "strip.bmp", "tmp"}));
  }
}

TEST(SymbolicLinkChainTest, DanglingLinkCreatesTheFileItNamesAndStays) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    TempDir dir;
    fs::create_directory(dir / "real");
    // The target is relative to the link's folder, not to the current one, and contains "..", so
    // the new file has to end up as real/strip.bmp.
    fs::create_symlink("real/../real/strip.bmp", dir / "strip.bmp");
    writer.write(dir / "strip.bmp", "new");
    EXPECT_TRUE(fs::is_symlink(dir / "strip.bmp"));
    EXPECT_EQ(FileContent(dir / "real/strip.bmp"), "new");
    EXPECT_EQ(Names(dir / "real"), std::set<std::string>{"strip.bmp"});

    // One whose folder is missing fails, naming the link.
    fs::create_symlink("missing/strip.bmp", dir / "lost.bmp");
    try {
      writer.write(dir / "lost.bmp", "new");
      ADD_FAILURE() << "no error";
    } catch (const EFCreateError& error) {
      EXPECT_NE(error.Message().find(dir / "lost.bmp"), std::string::npos) << error.Message();
    }
    EXPECT_TRUE(fs::is_symlink(dir / "lost.bmp"));
    // No folder called "missing" is in the list: a failed write does not make the folders on the
    // way.
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"lost.bmp", "real", "strip.bmp"}));
  }
}

// A link to a file on another file system, where the new file cannot be
// linked from this one: the file it names gets the content, whole, and the
// link stays; nothing is left in either folder.
TEST(SymbolicLinkChainTest, LinkToAnotherFileSystemWritesTheFileThere) {
  const fs::path elsewhere = "/dev/shm";
  TempDir dir;
  struct stat here {}, there {};
  // st_dev tells file systems apart. Hard links and renames cannot cross from one to another, so
  // equal numbers would make this the ordinary case and the test would show nothing.
  if (::stat(dir.path().c_str(), &here) != 0 || ::stat(elsewhere.c_str(), &there) != 0 || here.st_dev == there.st_dev) {
    GTEST_SKIP() << "needs " << elsewhere << " on a file system of its own";
  }
  // This folder lies outside the TempDir and is shared by the whole machine, so the process number
  // keeps runs at the same time apart, and it has to be removed at the end of the test.
  const fs::path folder = elsewhere / ("velmora-test-" + std::to_string(::getpid()));
  fs::create_directory(folder);
  for (const Writer& writer : kWriters) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(writer.name) + (existing ? ", over a file" : ", to no file yet"));
      const fs::path target = folder / "strip.bmp";
      if (existing) {
        WriteText(target, "old and longer");
        ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
      }
      fs::create_symlink(target, dir / "strip.bmp");
      writer.write(dir / "strip.bmp", "new");
      EXPECT_TRUE(fs::is_symlink(dir / "strip.bmp"));
      EXPECT_EQ(FileContent(target), "new");
      // The mode is compared just for a file that was there before, because that of a new one
      // depends on the umask the tests run under.
      if (existing) {
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0604));
      }
      EXPECT_EQ(Names(folder), std::set<std::string>{"strip.bmp"});
      EXPECT_EQ(Names(dir.path()), std::set<std::string>{"strip.bmp"});
      fs::remove(target);
      // The link must go as well, since create_symlink in the next round throws when the name is
      // taken.
      fs::remove(dir / "strip.bmp");
    }
  }
  fs::remove_all(folder);
}

TEST(SymbolicLinkChainTest, LoopIsAnError) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    TempDir dir;
    // The two links name each other, so following them never reaches a file. The writer has to
    // give up with the system's own text for ELOOP.
    fs::create_symlink("b.bmp", dir / "a.bmp");
    fs::create_symlink("a.bmp", dir / "b.bmp");
    try {
      writer.write(dir / "a.bmp", "new");
      ADD_FAILURE() << "no error";
    } catch (const EFCreateError& error) {
      EXPECT_NE(error.Message().find(SystemErrorText(ELOOP)), std::string::npos) << error.Message();
    }
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a.bmp", "b.bmp"}));
  }
}

}  // namespace

// Systems that refuse a step of the usual way: an old kernel without /proc
// (no linking an unnamed file), a FUSE file system (no unnamed files), a
// file bind-mounted into a container (no renaming over it). Files are still
// written whole, the replaced one keeps its mode, and no hidden name is left.
struct RefusedCallsCase {
  const char* name;
  // Pairs of a system call and the error it is to fail with, such as linkat with ENOENT.
  std::vector<SyscallFault> faults;
  bool inPlace;  // the replaced file is rewritten, so its other hard link sees the new content
};

class RefusedCallsTest : public ::testing::TestWithParam<RefusedCallsCase> {};

TEST_P(RefusedCallsTest, FilesAreStillWrittenWholeAndNothingIsLeft) {
  const RefusedCallsCase& c = GetParam();
  TempDir dir;
  const std::string old = dir / "old.bmp";
  WriteText(old, "the old content, longer than the new");
  ASSERT_EQ(::chmod(old.c_str(), 0604), 0);
  ASSERT_EQ(::link(old.c_str(), (dir / "twin.bmp").c_str()), 0);
  struct stat before {};
  ASSERT_EQ(::stat(old.c_str(), &before), 0);
  // A strip over an earlier one, whose name is looked at only once naming the new file finds it there.
  const std::string kept = dir / "kept.bmp";
  WriteText(kept, "old");
  ASSERT_EQ(::chmod(kept.c_str(), 0604), 0);
  const int code = ExitCodeInChild([&] {
    if (!FailSyscalls(c.faults)) return 77;
    WriteStrip(kept, "new");  // first, before a refusal has taught the process another way
    const auto write = [](const std::string& path, const std::string& text) {
      WriteWholeFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    write(old, "written");
    if (c.inPlace) return 0;  // the faults refuse every rename, which new files need here
    write(dir / "new.bmp", "written");
    PendingFile strip(dir / "strip.bmp");
    strip.WriteAt(3, reinterpret_cast<const std::uint8_t*>("def"), 3);
    strip.WriteAt(0, reinterpret_cast<const std::uint8_t*>("abc"), 3);
    strip.Commit();
    return 0;
  });
  if (code == 77) GTEST_SKIP() << "seccomp is not available";
  ASSERT_EQ(code, 0);
  EXPECT_EQ(FileContent(old), "written");
  if (!c.inPlace) {
    EXPECT_EQ(FileContent(dir / "new.bmp"), "written");
    EXPECT_EQ(FileContent(dir / "strip.bmp"), "abcdef");
  }
  EXPECT_EQ(FileContent(kept), "new");
  EXPECT_EQ(fs::status(kept).permissions(), fs::perms(0604));
  EXPECT_EQ(fs::status(old).permissions(), fs::perms(0604));
  struct stat after {};
  ASSERT_EQ(::stat(old.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
  EXPECT_EQ(FileContent(dir / "twin.bmp"), c.inPlace ? "written" : "the old content, longer than the new");
  EXPECT_EQ(Names(dir.path()),
            c.inPlace ? (std::set<std::string>{"kept.bmp", "old.bmp", "twin.bmp"})
                      : (std::set<std::string>{"kept.bmp", "new.bmp", "old.bmp", "strip.bmp", "twin.bmp"}));
}

// The first two rows still allow renaming, so a new file takes the old one's place. The last two
// do not, which leaves rewriting. The fourth row lists three rename calls because a rename can
// reach the kernel through any of them, and EBUSY is what renaming over a mount point gives.
INSTANTIATE_TEST_SUITE_P(
    PendingFile, RefusedCallsTest,
    ::testing::Values(RefusedCallsCase{"NoLinkingByDescriptor", kNoLinkingByDescriptor, false},
                      RefusedCallsCase{"NoUnnamedFiles", kNoUnnamedFiles, false},
                      RefusedCallsCase{"NoRenamingOver", kNoRenaming, true},
                      RefusedCallsCase{"NoLinkingNorRenaming",
                                       {{SYS_linkat, ENOENT}, {SYS_rename, EBUSY}, {SYS_renameat, EBUSY},
                                        {SYS_renameat2, EBUSY}},
                                       true}),
    [](const ::testing::TestParamInfo<RefusedCallsCase>& param) { return std::string(param.param.name); });
