// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The real program started with arguments that Qt would act on: it takes
// none, so none of them may reach Qt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "FileContents.h"
#include "TempDir.h"

extern char** environ;

namespace {

struct Started {
  std::string what;
  std::string errPath;
  pid_t pid = 0;
};

// Starts the program in folder with the arguments, its errors to a file.
Started Start(const std::string& what, std::vector<std::string> arguments, const TempDir& folder) {
  Started started{what, folder / (what + ".stderr")};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder.path().c_str());
  arguments.insert(arguments.begin(), VELMORA_PROGRAM);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (posix_spawn(&started.pid, VELMORA_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) started.pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

// Qt acts on "-platform" (a missing platform ends the program) and "-style"
// (an unknown style is complained about); the program must do neither and
// keep its window open, as without them.
TEST(ProgramArguments, QtGetsNoneOfThem) {
  const struct Case {
    const char* what;
    std::vector<std::string> arguments;
  } cases[] = {
      {"platform", {"-platform", "velmora-no-such-platform"}},
      {"style", {"-style", "velmora-no-such-style"}},
      {"both_and_reverse", {"-reverse", "-style=velmora-no-such-style", "-platform", "velmora-no-such-platform"}},
  };
  TempDir folder;
  std::vector<Started> runs;
  for (const Case& c : cases) runs.push_back(Start(c.what, c.arguments, folder));
  // Long enough for Qt to have handled its arguments, even under the sanitizers.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (const Started& run : runs) {
    SCOPED_TRACE(run.what);
    ASSERT_NE(run.pid, 0) << "could not start " << VELMORA_PROGRAM;
    int status = 0;
    const bool ended = waitpid(run.pid, &status, WNOHANG) == run.pid;
    if (!ended) {
      kill(run.pid, SIGKILL);
      waitpid(run.pid, &status, 0);
    }
    const std::string errors = FileContent(run.errPath).value_or("");
    EXPECT_FALSE(ended) << "the program ended: " << errors;
    EXPECT_EQ(errors.find("velmora-no-such"), std::string::npos) << errors;
  }
}

}  // namespace
