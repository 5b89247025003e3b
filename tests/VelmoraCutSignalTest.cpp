// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora-cut interrupted while it replaces strips: ended by SIGINT, SIGTERM
// or SIGHUP at any moment, it leaves no temporary file or lock behind and
// ends as the signal ends a program; killed outright, what it leaves the
// next cut removes, strips parked under a low open-file limit too.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>

#include "PictureFixtures.h"
#include "SyscallFaults.h"
#include "TempDir.h"
#include "VelmoraCutRun.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts velmora-cut in folder with its outputs dropped, under the faults,
// or another program with velmora-cut's command line after its own.
pid_t StartVelmoraCut(const std::vector<std::string>& arguments, const fs::path& folder,
                      const std::vector<SyscallFault>& faults, const std::vector<std::string>& runner = {}) {
  std::vector<std::string> all = runner;
  for (const std::string& word : CommandOf(arguments)) all.push_back(word);
  const std::vector<char*> argv = ArgvOf(all);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet < 0 || ::dup2(quiet, 1) < 0 || ::dup2(quiet, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(125);
    if (!faults.empty() && !FailSyscalls(faults)) ::_exit(124);
    ::execvp(argv[0], argv.data());
    ::_exit(126);
  }
  return pid;
}

// How it ended: its exit code, or 128 and the signal.
int Finish(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Temporary strips and the lock on the strips' name are the only hidden files a cut makes.
int Leftovers(const fs::path& folder) {
  int found = 0;
  for (const auto& entry : fs::directory_iterator(folder)) found += entry.path().filename().string().starts_with(".");
  return found;
}

struct SignalCase {
  const char* name;
  int signal;
  std::vector<SyscallFault> faults;
  int runs;
  // A PNG cut under an open-file limit of 64: most of its strips are parked
  // under their hidden names until they are named.
  bool parked = false;
};

// Saves a PNG of the colours at path.
bool SavePng(int width, int height, TColor (*colourAt)(int, int), const fs::path& path) {
  QImage png(width, height, QImage::Format_RGB888);
  for (int y = 0; y < png.height(); ++y) {
    for (int x = 0; x < png.width(); ++x) png.setPixel(x, y, static_cast<QRgb>(colourAt(x, y)) | 0xFF000000u);
  }
  return png.save(QString::fromStdString(path.string()));
}

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class InterruptedCut : public ::testing::TestWithParam<SignalCase> {};

TEST_P(InterruptedCut, LeavesNoTemporaryFile) {
  const SignalCase& c = GetParam();
  TempDir dir;
  // One strip a column, each replacing the strip an earlier cut left, so
  // that every strip passes through a temporary name.
  if (c.parked) {
    ASSERT_TRUE(SavePng(600, 4, Varied, dir / "p.png"));
  } else {
    MakeBitmap(600, 4, Varied).SaveToFile(dir / "p.bmp");
  }
  const std::vector<std::string> arguments = {"-w", "1", c.parked ? "p.png" : "p.bmp"};
  const std::vector<std::string> runner =
      c.parked ? std::vector<std::string>{"prlimit", "--nofile=64:64"} : std::vector<std::string>{};
  ASSERT_EQ(RunVelmoraCut(arguments, dir.path()).exitCode, 0);

  int status = 0;
  const auto started = Clock::now();
  const pid_t whole = StartVelmoraCut(arguments, dir.path(), c.faults, runner);
  ASSERT_EQ(::waitpid(whole, &status, 0), whole);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 124) GTEST_SKIP() << "seccomp is not available";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto wholeRun = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);

  // The signals come at random moments of a cut, drawn over as long as a
  // whole cut took. A cut that has ended before its signal is tried again,
  // and the moments after are drawn over a span that would have caught it:
  // how many cuts are cut short then depends on what is seen, not on how
  // fast or busy the machine is.
  std::mt19937 random(static_cast<unsigned>(c.signal) * 7919u);
  auto longest = wholeRun;
  int interrupted = 0;
  int endedFirst = 0;
  int outlasted = 0;  // went on to end by themselves though the signal reached them running
  for (int run = 0; interrupted < c.runs && run < 3 * c.runs; ++run) {
    const std::chrono::microseconds delay(std::uniform_int_distribution<long>(0, longest.count())(random));
    const pid_t pid = StartVelmoraCut(arguments, dir.path(), c.faults, runner);
    std::this_thread::sleep_for(delay);
    siginfo_t ended{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT), 0);
    const bool endedBeforeTheSignal = ended.si_pid == pid;
    if (!endedBeforeTheSignal) ::kill(pid, c.signal);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), c.signal) << "run " << run;
      ++interrupted;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << ": " << status;
      if (endedBeforeTheSignal) {
        ++endedFirst;
        longest = delay;
      } else {
        ++outlasted;
      }
    }
    ASSERT_EQ(Leftovers(dir.path()), 0) << "run " << run;
  }
  // A cut that ignored its signal, or finished its work regardless, would
  // keep this short of the runs asked for.
  EXPECT_EQ(interrupted, c.runs) << endedFirst << " cuts ended before their signal came, " << outlasted
                                 << " ended by themselves after it";
}

INSTANTIATE_TEST_SUITE_P(
    VelmoraCut, InterruptedCut,
    ::testing::Values(SignalCase{"Interrupt", SIGINT, {}, 40}, SignalCase{"Terminate", SIGTERM, {}, 40},
                      SignalCase{"HangUp", SIGHUP, {}, 40},
                      // As on FUSE: every new strip has a hidden name while it is written.
                      SignalCase{"InterruptWithoutUnnamedFiles", SIGINT, kNoUnnamedFiles, 20},
                      SignalCase{"TerminateWithoutUnnamedFiles", SIGTERM, kNoUnnamedFiles, 20},
                      SignalCase{"HangUpWithoutUnnamedFiles", SIGHUP, kNoUnnamedFiles, 20},
                      SignalCase{"InterruptWithParkedStrips", SIGINT, {}, 20, true},
                      SignalCase{"TerminateWithParkedStrips", SIGTERM, {}, 20, true}),
    [](const ::testing::TestParamInfo<SignalCase>& param) { return std::string(param.param.name); });

// Killed outright (the OOM killer, a power cut) as it renames its third strip
// over the one an earlier cut made: strace delivers SIGKILL as that rename
// begins. The strip in flight stays under its own hidden name, beside the
// lock; the next cut of the same strips removes both and writes every strip.
// Without unnamed files every strip not yet named is left so.
struct KillCase {
  const char* name;
  std::vector<SyscallFault> faults;
  int left;  // hidden strips the kill leaves of the seven
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class KilledCut : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledCut, LeavesOnlyWhatTheNextCutRemoves) {
  const KillCase& c = GetParam();
  TempDir dir;
  if (std::system("strace -f -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is missing, or may not trace here";
  }
  fs::create_directory(dir / "expected");
  MakeBitmap(60, 4, [](int, int) { return clBlack; }).SaveToFile(dir / "p.bmp");
  const std::vector<std::string> cut = {"-q", "-w", "10", "p.bmp"};
  ASSERT_EQ(Finish(StartVelmoraCut(cut, dir.path(), {})), 0);
  MakeBitmap(60, 4, Varied).SaveToFile(dir / "p.bmp");
  ASSERT_EQ(Finish(StartVelmoraCut({"-q", "-w", "10", "-o", "expected", "p.bmp"}, dir.path(), {})), 0);
  const std::vector<std::string> expected = StripsOf(dir / "expected/p.bmp");
  ASSERT_EQ(expected.size(), 7u);
  ASSERT_NE(StripsOf(dir / "p.bmp"), expected);

  const int killed = Finish(StartVelmoraCut(
      cut, dir.path(), c.faults,
      // Whichever of the calls the C library renames with on this machine (x86-64 has all three).
      {"strace", "-f", "-o", "/dev/null", "-e", "inject=?rename,?renameat,?renameat2:signal=SIGKILL:when=3"}));
  if (killed == 124) GTEST_SKIP() << "seccomp is not available";
  ASSERT_EQ(killed, 128 + SIGKILL);
  EXPECT_TRUE(fs::exists(dir / ".p.bmp.part3.bmp.velmora-new"));
  EXPECT_TRUE(fs::exists(dir / ".p.bmp.velmora-lock"));
  EXPECT_EQ(Leftovers(dir.path()), c.left + 1);

  ASSERT_EQ(Finish(StartVelmoraCut(cut, dir.path(), c.faults)), 0);
  EXPECT_EQ(Leftovers(dir.path()), 0);
  EXPECT_EQ(StripsOf(dir / "p.bmp"), expected);
}

// The same under an open-file limit of 64, which leaves a picture files for
// about 30 strips: a PNG of 100 strips, decoded in several bands, parks the
// rest between bands. Killed as it names its third strip, every strip not
// yet named that has a name at all has its own hidden one, which the next
// cut of the same strips removes.
TEST_P(KilledCut, WithParkedStripsLeavesOnlyWhatTheNextCutRemoves) {
  const KillCase& c = GetParam();
  TempDir dir;
  if (std::system("strace -f -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is missing, or may not trace here";
  }
  fs::create_directory(dir / "expected");
  const auto savePng = [&](TColor (*colourAt)(int, int)) { return SavePng(1990, 1000, colourAt, dir / "p.png"); };
  const std::vector<std::string> cut = {"-q", "-w", "20", "p.png"};
  ASSERT_TRUE(savePng([](int, int) { return static_cast<TColor>(clBlack); }));
  ASSERT_EQ(Finish(StartVelmoraCut(cut, dir.path(), {})), 0);
  ASSERT_TRUE(savePng(Varied));
  ASSERT_EQ(Finish(StartVelmoraCut({"-q", "-w", "20", "-o", "expected", "p.png"}, dir.path(), {})), 0);
  const std::vector<std::string> expected = StripsOf(dir / "expected/p.png");
  ASSERT_EQ(expected.size(), 100u);

  const std::vector<std::string> limited = {"prlimit", "--nofile=64:64"};
  std::vector<std::string> killer = limited;
  for (const char* word : {"strace", "-f", "-o", "/dev/null", "-e", "inject=rename:signal=SIGKILL:when=3"}) {
    killer.push_back(word);
  }
  const int killed = Finish(StartVelmoraCut(cut, dir.path(), c.faults, killer));
  if (killed == 124) GTEST_SKIP() << "seccomp is not available";
  ASSERT_EQ(killed, 128 + SIGKILL);
  // The strip being named, and the last, parked since its band.
  EXPECT_TRUE(fs::exists(dir / ".p.png.part3.bmp.velmora-new"));
  EXPECT_TRUE(fs::exists(dir / ".p.png.part100.bmp.velmora-new"));
  int hidden = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".")) continue;
    ++hidden;
    const bool own = name.starts_with(".p.png.part") && name.ends_with(".bmp.velmora-new");
    EXPECT_TRUE(own || name == ".p.png.velmora-lock") << name;
  }
  // The lock, strip 3's, and those of strips 4 to 100 but for the ones that
  // stayed open without a name (their files vanish with the process).
  EXPECT_GT(hidden, 50);
  EXPECT_LE(hidden, 99);
  EXPECT_EQ(hidden == 99, !c.faults.empty()) << hidden << " hidden files";

  ASSERT_EQ(Finish(StartVelmoraCut(cut, dir.path(), c.faults, limited)), 0);
  EXPECT_EQ(Leftovers(dir.path()), 0);
  EXPECT_EQ(StripsOf(dir / "p.png"), expected);
}

INSTANTIATE_TEST_SUITE_P(VelmoraCut, KilledCut,
                         ::testing::Values(KillCase{"Usual", {}, 1},
                                           // As on NFS or FUSE.
                                           KillCase{"WithoutUnnamedFiles", kNoUnnamedFiles, 5}),
                         [](const ::testing::TestParamInfo<KillCase>& param) { return std::string(param.param.name); });

}  // namespace
