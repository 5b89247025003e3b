// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora-cut interrupted while it replaces strips: ended by SIGINT, SIGTERM
// or SIGHUP at any moment, it leaves no temporary file or lock behind and
// ends as the signal ends a program.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PictureFixtures.h"
#include "SyscallFaults.h"
#include "TempDir.h"
#include "VelmoraCutRun.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts velmora-cut in folder with its outputs dropped, under the faults.
pid_t StartVelmoraCut(const std::vector<std::string>& arguments, const fs::path& folder,
                      const std::vector<SyscallFault>& faults) {
  std::vector<std::string> all = CommandOf(arguments);
  const std::vector<char*> argv = ArgvOf(all);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet < 0 || ::dup2(quiet, 1) < 0 || ::dup2(quiet, 2) < 0 || ::chdir(folder.c_str()) != 0) ::_exit(125);
    if (!faults.empty() && !FailSyscalls(faults)) ::_exit(124);
    ::execv(VELMORA_CUT, argv.data());
    ::_exit(126);
  }
  return pid;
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
};

class InterruptedCut : public ::testing::TestWithParam<SignalCase> {};

TEST_P(InterruptedCut, LeavesNoTemporaryFile) {
  const SignalCase& c = GetParam();
  TempDir dir;
  // One strip a column, each replacing the strip an earlier cut left, so
  // that every strip passes through a temporary name.
  MakeBitmap(600, 4, Varied).SaveToFile(dir / "p.bmp");
  const std::vector<std::string> arguments = {"-w", "1", "p.bmp"};
  ASSERT_EQ(RunVelmoraCut(arguments, dir.path()).exitCode, 0);

  int status = 0;
  const auto started = Clock::now();
  const pid_t whole = StartVelmoraCut(arguments, dir.path(), c.faults);
  ASSERT_EQ(::waitpid(whole, &status, 0), whole);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 124) GTEST_SKIP() << "seccomp is not available";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto wholeRun = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);

  std::mt19937 random(static_cast<unsigned>(c.signal) * 7919u);
  std::uniform_int_distribution<long> delay(0, wholeRun.count());
  int ended = 0;
  for (int run = 0; run < c.runs; ++run) {
    const pid_t pid = StartVelmoraCut(arguments, dir.path(), c.faults);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    ::kill(pid, c.signal);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), c.signal) << "run " << run;
      ++ended;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << ": " << status;
    }
    ASSERT_EQ(Leftovers(dir.path()), 0) << "run " << run;
  }
  // Most runs must really have been cut short for the test to mean anything.
  EXPECT_GE(ended, c.runs / 2);
}

INSTANTIATE_TEST_SUITE_P(
    VelmoraCut, InterruptedCut,
    ::testing::Values(SignalCase{"Interrupt", SIGINT, {}, 40}, SignalCase{"Terminate", SIGTERM, {}, 40},
                      SignalCase{"HangUp", SIGHUP, {}, 40},
                      // As on FUSE: every new strip has a hidden name while it is written.
                      SignalCase{"InterruptWithoutUnnamedFiles", SIGINT, kNoUnnamedFiles, 20},
                      SignalCase{"TerminateWithoutUnnamedFiles", SIGTERM, kNoUnnamedFiles, 20},
                      SignalCase{"HangUpWithoutUnnamedFiles", SIGHUP, kNoUnnamedFiles, 20}),
    [](const ::testing::TestParamInfo<SignalCase>& param) { return std::string(param.param.name); });

}  // namespace
