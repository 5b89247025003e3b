// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Running the built velmora-cut program in tests, and reading what it wrote.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FileContents.h"
#include "picture/Strips.h"

extern char** environ;

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  long maxResidentKiB = 0;  // the process's peak resident memory
};

// velmora-cut and the arguments, and the same as the argv that exec takes.
inline std::vector<std::string> CommandOf(const std::vector<std::string>& arguments,
                                          const std::string& program = VELMORA_CUT) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}
inline std::vector<char*> ArgvOf(std::vector<std::string>& command) {
  std::vector<char*> argv;
  for (std::string& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return argv;
}

// A velmora-cut started and not yet waited for.
struct StartedCut {
  pid_t pid = -1;
  std::string outPath;
  std::string errPath;
};

// Starts velmora-cut (or the copy of it at `program`) with the arguments in
// the folder, both outputs going to files named after the tag there, so that
// several may run at once.
inline StartedCut StartVelmoraCut(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                                  const std::string& tag = "", const std::string& program = VELMORA_CUT) {
  StartedCut started{-1, (folder / (".stdout" + tag)).string(), (folder / (".stderr" + tag)).string()};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, started.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<std::string> all = CommandOf(arguments, program);
  const std::vector<char*> argv = ArgvOf(all);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) started.pid = pid;
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

// Waits for it to end; its exit code, outputs and peak memory.
inline ProcessResult FinishVelmoraCut(const StartedCut& started) {
  ProcessResult run;
  if (started.pid < 0) return run;
  int status = 0;
  struct rusage usage {};
  wait4(started.pid, &status, 0, &usage);
  run.maxResidentKiB = usage.ru_maxrss;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = FileContent(started.outPath).value_or("");
  run.err = FileContent(started.errPath).value_or("");
  std::filesystem::remove(started.outPath);
  std::filesystem::remove(started.errPath);
  return run;
}

// Runs velmora-cut with the arguments in the folder under strace with its
// options, outputs thrown away, with an open-file limit it cannot raise
// unless `files` is unlimited; returns its exit code (128 + the signal
// that ended it).
inline int RunVelmoraCutTraced(const std::vector<std::string>& straceOptions, const std::vector<std::string>& arguments,
                               const std::filesystem::path& folder, rlim_t files = RLIM_INFINITY) {
  constexpr const char* kStrace = "/usr/bin/strace";
  std::vector<std::string> all = {kStrace};
  all.insert(all.end(), straceOptions.begin(), straceOptions.end());
  all.push_back(VELMORA_CUT);
  all.insert(all.end(), arguments.begin(), arguments.end());
  const std::vector<char*> argv = ArgvOf(all);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const struct rlimit limit = {files, files};
    if ((files != RLIM_INFINITY && setrlimit(RLIMIT_NOFILE, &limit) != 0) || chdir(folder.c_str()) != 0) _exit(125);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet < 0 || dup2(quiet, 1) < 0 || dup2(quiet, 2) < 0) _exit(125);
    close(quiet);
    // The leak checker cannot run under a tracer.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan ? asan : "") + ":detect_leaks=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    execv(kStrace, argv.data());
    _exit(126);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs velmora-cut with the arguments in the folder, capturing both outputs.
inline ProcessResult RunVelmoraCut(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
  return FinishVelmoraCut(StartVelmoraCut(arguments, folder));
}

// Runs velmora-cut as RunVelmoraCut does, but under an open-file limit that
// it cannot raise, as "ulimit -n" sets it in a shell; standard output is
// dropped.
inline ProcessResult RunVelmoraCutWithFileLimit(const std::vector<std::string>& arguments,
                                                const std::filesystem::path& folder, rlim_t files) {
  const std::string errPath = (folder / ".stderr").string();
  std::vector<std::string> all = CommandOf(arguments);
  const std::vector<char*> argv = ArgvOf(all);
  ProcessResult run;
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const struct rlimit limit = {files, files};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || chdir(folder.c_str()) != 0) _exit(125);
    const int quiet = open("/dev/null", O_WRONLY);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (quiet < 0 || err < 0 || dup2(quiet, 1) < 0 || dup2(err, 2) < 0) _exit(125);
    close(quiet);
    close(err);
    execv(VELMORA_CUT, argv.data());
    _exit(126);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = FileContent(errPath).value_or("");
  std::filesystem::remove(errPath);
  return run;
}

// The strip files of a picture, in order, as long as they exist.
inline std::vector<std::string> StripsOf(const std::string& stem) {
  std::vector<std::string> strips;
  for (int k = 1; std::filesystem::exists(picture::StripFileName(stem, k)); ++k) {
    strips.push_back(FileContent(picture::StripFileName(stem, k)).value_or("<unreadable>"));
  }
  return strips;
}

