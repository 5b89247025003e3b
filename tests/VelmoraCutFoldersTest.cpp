// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The folders below --output-dir, as velmora-cut reaches, makes and removes
// them: never through a symbolic link, and none left empty by a cut.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PictureFixtures.h"
#include "SyscallFaults.h"
#include "TempDir.h"
#include "VelmoraCutRun.h"

namespace {

namespace fs = std::filesystem;

// Everything below the folder, links not followed, as paths relative to it;
// folders end in "/".
std::set<std::string> EntriesBelow(const fs::path& folder) {
  std::set<std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    entries.insert(entry.is_directory() && !entry.is_symlink() ? name + "/" : name);
  }
  return entries;
}

constexpr int kNoSeccomp = 124;

// Runs velmora-cut as RunVelmoraCut does, where asked as on a kernel without openat2.
ProcessResult RunCut(const std::vector<std::string>& arguments, const fs::path& folder, bool openat2) {
  if (openat2) return RunVelmoraCut(arguments, folder);
  const std::string errPath = (folder / ".stderr").string();
  std::vector<std::string> all = CommandOf(arguments);
  const std::vector<char*> argv = ArgvOf(all);
  ProcessResult run;
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (quiet < 0 || err < 0 || ::dup2(quiet, 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(folder.c_str()) != 0) _exit(125);
    if (!FailSyscalls({{SYS_openat2, ENOSYS}})) _exit(kNoSeccomp);
    ::execv(VELMORA_CUT, argv.data());
    _exit(126);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = FileContent(errPath).value_or("");
  fs::remove(errPath);
  return run;
}

class VelmoraCutFolders : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "items.v2");
    fs::create_directories(dir.path() / "out");
    fs::create_directories(dir.path() / "elsewhere");
    MakeBitmap(100, 6, Varied).SaveToFile(dir / "items.v2/sword.bmp");   // 3 strips
    MakeBitmap(500, 6, Varied).SaveToFile(dir / "items.v2/shield.bmp");  // 12 strips
  }
  TempDir dir;
};

TEST_F(VelmoraCutFolders, NoStripIsWrittenThroughALinkBelowTheOutputFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> folders;  // made below out/ before the cut
    std::string link;                  // below out/, to elsewhere/
    std::vector<std::string> arguments;
    std::set<std::string> written;  // below out/ afterwards, the link and its folders aside
  } cases[] = {
      {"a link the template names", {}, "x", {"--name", "x/{n}.bmp"}, {}},
      {"a link deeper down", {"a"}, "a/b", {"--name", "a/b/{n}.bmp"}, {}},
      {"a link at the picture's own folder", {}, "items.v2", {}, {}},
      // Strip 1 is written; strip 2's folder is the link.
      {"a link at a folder of one strip", {"n/1"}, "n/2", {"--name", "n/{n}/s.bmp"}, {"n/1/s.bmp"}},
  };
  for (const bool openat2 : {true, false}) {
    SCOPED_TRACE(openat2 ? "with openat2" : "on a kernel without openat2");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      fs::remove_all(dir.path() / "out");
      fs::create_directory(dir.path() / "out");
      for (const std::string& folder : c.folders) fs::create_directories(dir.path() / "out" / folder);
      fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "out" / c.link);
      std::vector<std::string> arguments = {"-o", "out"};
      arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
      arguments.push_back("items.v2/sword.bmp");

      const ProcessResult run = RunCut(arguments, dir.path(), openat2);
      if (run.exitCode == kNoSeccomp) GTEST_SKIP() << "seccomp is not available";
      EXPECT_EQ(run.exitCode, 1) << run.err;
      EXPECT_NE(run.err.find("\"out/" + c.link + "\" is a symbolic link, and strips below the output folder \"out\" "
                             "are not written through links"),
                std::string::npos)
          << run.err;
      EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere"));
      std::set<std::string> written;
      for (const std::string& entry : EntriesBelow(dir.path() / "out")) {
        if (!entry.ends_with("/") && entry != c.link) written.insert(entry);
      }
      EXPECT_EQ(written, c.written);
    }
    // The output folder itself may be a link: the user named it.
    fs::remove_all(dir.path() / "elsewhere");
    fs::create_directory(dir.path() / "elsewhere");
    fs::remove(dir.path() / "linked-out");
    fs::create_directory_symlink(dir.path() / "elsewhere", dir.path() / "linked-out");
    const ProcessResult run =
        RunCut({"-o", "linked-out", "--name", "{.}/{n}.bmp", "items.v2/sword.bmp"}, dir.path(), openat2);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(EntriesBelow(dir.path() / "elsewhere"),
              (std::set<std::string>{"items.v2/", "items.v2/sword/", "items.v2/sword/1.bmp", "items.v2/sword/2.bmp",
                                     "items.v2/sword/3.bmp"}));
    fs::remove_all(dir.path() / "elsewhere");
    fs::create_directory(dir.path() / "elsewhere");
  }
}

TEST_F(VelmoraCutFolders, FoldersACutMadeAndLeftEmptyAreRemoved) {
  // {n:auto} gives 01 to 12, but the lock of the strips is taken in the folder
  // strip 1 has when it is the only one, "1".
  const ProcessResult padded =
      RunVelmoraCut({"-o", "out", "--name", "{.}/{n:auto}/s.bmp", "items.v2/shield.bmp"}, dir.path());
  EXPECT_EQ(padded.exitCode, 0) << padded.err;
  std::set<std::string> expected = {"items.v2/", "items.v2/shield/"};
  for (const char* number : {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"}) {
    expected.insert("items.v2/shield/" + std::string(number) + "/");
    expected.insert("items.v2/shield/" + std::string(number) + "/s.bmp");
  }
  EXPECT_EQ(EntriesBelow(dir.path() / "out"), expected);

  // A picture that cannot be read leaves nothing of the folders made for it.
  fs::remove_all(dir.path() / "out");
  fs::create_directory(dir.path() / "out");
  std::ofstream(dir / "items.v2/broken.bmp") << "BM not a picture";
  const ProcessResult broken =
      RunVelmoraCut({"-o", "out", "--name", "{.}/{n}/s.bmp", "items.v2/broken.bmp"}, dir.path());
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(EntriesBelow(dir.path() / "out"), std::set<std::string>{});

  // Pictures cut at once share the folder of their strips' locks: the last
  // to end removes it, whichever made it.
  std::vector<std::string> batch = {"-j", "4", "-o", "out", "--name", "{//}/{/.}-{n}.bmp"};
  for (int i = 0; i < 16; ++i) {
    const std::string name = "items.v2/broken" + std::to_string(i) + ".bmp";
    fs::copy_file(dir / "items.v2/broken.bmp", dir / name);
    batch.push_back(name);
  }
  EXPECT_EQ(RunVelmoraCut(batch, dir.path()).exitCode, 1);
  EXPECT_EQ(EntriesBelow(dir.path() / "out"), std::set<std::string>{});
}

TEST_F(VelmoraCutFolders, AFailedCutKeepsItsStripsAndFoldersItDidNotMake) {
  // A file where strip 2's folder would be: strip 1 is written, and the
  // folders the cut made for strips 3 on go again.
  fs::create_directories(dir.path() / "out/items.v2/sword");
  std::ofstream(dir / "out/items.v2/sword/2") << "in the way";
  fs::create_directories(dir.path() / "out/items.v2/empty-before");
  std::ofstream(dir / "out/items.v2/notes.txt") << "the user's";
  const ProcessResult run = RunVelmoraCut({"-o", "out", "--name", "{.}/{n}/s.bmp", "items.v2/sword.bmp"}, dir.path());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Cannot create folder \"out/items.v2/sword/2\": Not a directory"), std::string::npos)
      << run.err;
  EXPECT_EQ(EntriesBelow(dir.path() / "out"),
            (std::set<std::string>{"items.v2/", "items.v2/empty-before/", "items.v2/notes.txt", "items.v2/sword/",
                                   "items.v2/sword/1/", "items.v2/sword/1/s.bmp", "items.v2/sword/2"}));
}

// A strip's folders are checked again as it takes its name: the folder a
// strip was begun in may have become a link to elsewhere meanwhile.
TEST_F(VelmoraCutFolders, AFolderMadeALinkWhileItsStripIsWrittenIsRefused) {
  MakeBitmap(1500, 1500, Varied).SaveToFile(dir / "big.bmp");  // 1500 strips, one a folder
  const std::vector<std::string> arguments = {"-w", "1", "-o", "out", "--name", "{.}/{n}/s.bmp", "big.bmp"};
  bool swapped = false;
  for (int attempt = 0; attempt < 20 && !swapped; ++attempt) {
    fs::remove_all(dir.path() / "out");
    fs::remove_all(dir.path() / "elsewhere");
    fs::create_directory(dir.path() / "out");
    fs::create_directory(dir.path() / "elsewhere");
    const StartedCut started = StartVelmoraCut(arguments, dir.path());
    ASSERT_GT(started.pid, 0);
    siginfo_t ended{};
    while (!fs::exists(dir.path() / "out/big/20") &&
           ::waitid(P_PID, static_cast<id_t>(started.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid != started.pid) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(started.pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(started.pid, &status, WUNTRACED), started.pid);
    if (WIFSTOPPED(status)) {
      // Strips are named in order: the last begun and not named is far from its name.
      std::vector<int> begun;
      for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "out/big")) {
        // The strips' folders, not the lock beside them.
        if (!entry.is_directory()) continue;
        if (!fs::exists(entry.path() / "s.bmp")) begun.push_back(std::stoi(entry.path().filename().string()));
      }
      if (begun.size() >= 10) {
        const std::string last = "out/big/" + std::to_string(*std::max_element(begun.begin(), begun.end()));
        fs::rename(dir.path() / last, dir.path() / "elsewhere/moved");
        fs::create_directory_symlink(dir.path() / "elsewhere/moved", dir.path() / last);
        swapped = true;
        SCOPED_TRACE(last);
        ::kill(started.pid, SIGCONT);
        const ProcessResult run = FinishVelmoraCut(started);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("\"" + last + "\" is a symbolic link"), std::string::npos) << run.err;
        EXPECT_TRUE(fs::is_empty(dir.path() / "elsewhere/moved"));
        continue;
      }
    }
    ::kill(started.pid, SIGCONT);
    FinishVelmoraCut(started);
  }
  EXPECT_TRUE(swapped);
}

// A cut ended by a signal removes its temporary names, and then the folders
// they leave empty: those of the strips it had begun and not named.
TEST_F(VelmoraCutFolders, ACutEndedByASignalRemovesTheFoldersItMadeForStripsNotNamed) {
  MakeBitmap(1500, 1500, Varied).SaveToFile(dir / "big.bmp");  // 1500 strips, one a folder
  const std::vector<std::string> arguments = {"-w", "1", "-o", "out", "--name", "{.}/{n}/s.bmp", "big.bmp"};
  int interrupted = 0;
  for (int attempt = 0; attempt < 20 && interrupted < 3; ++attempt) {
    fs::remove_all(dir.path() / "out");
    fs::create_directory(dir.path() / "out");
    const StartedCut started = StartVelmoraCut(arguments, dir.path());
    ASSERT_GT(started.pid, 0);
    // Signalled once the cut has made the folders of its first strips, and so has strips in hand.
    siginfo_t ended{};
    while (!fs::exists(dir.path() / "out/big/2") &&
           ::waitid(P_PID, static_cast<id_t>(started.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid != started.pid) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(started.pid, SIGTERM);
    if (FinishVelmoraCut(started).exitCode != 128 + SIGTERM) continue;  // it was through before the signal came
    ++interrupted;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path() / "out")) {
      EXPECT_FALSE(entry.is_directory() && fs::is_empty(entry.path())) << entry.path();
    }
  }
  EXPECT_EQ(interrupted, 3);
}

TEST_F(VelmoraCutFolders, RemovingOlderStripsRemovesTheFoldersTheyLeaveEmpty) {
  const std::vector<std::string> cut = {"-o", "out", "--name", "{.}/{n}/s.bmp", "items.v2/shield.bmp"};
  ASSERT_EQ(RunVelmoraCut(cut, dir.path()).exitCode, 0);
  MakeBitmap(100, 6, Varied).SaveToFile(dir / "items.v2/shield.bmp");  // 3 strips now
  // Strip 9's folder holds another file too, and stays with it.
  std::ofstream(dir / "out/items.v2/shield/9/notes.txt") << "the user's";

  // Without --remove-stale the older strips stay, and their folders with them.
  ASSERT_EQ(RunVelmoraCut(cut, dir.path()).exitCode, 0);
  EXPECT_TRUE(fs::exists(dir / "out/items.v2/shield/12/s.bmp"));

  std::vector<std::string> removing = cut;
  removing.push_back("--remove-stale");
  const ProcessResult run = RunVelmoraCut(removing, dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(EntriesBelow(dir.path() / "out"),
            (std::set<std::string>{"items.v2/", "items.v2/shield/", "items.v2/shield/1/", "items.v2/shield/1/s.bmp",
                                   "items.v2/shield/2/", "items.v2/shield/2/s.bmp", "items.v2/shield/3/",
                                   "items.v2/shield/3/s.bmp", "items.v2/shield/9/", "items.v2/shield/9/notes.txt"}));
}

}  // namespace
