// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora-cut under low open-file limits: the files a batch may hold are
// shared among its pictures once, so that a picture whose strips fit its
// share is still read once (its reads counted with strace), with the same strips.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "PictureFixtures.h"
#include "TempDir.h"
#include "VelmoraCutRun.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kStrace = "/usr/bin/strace";

// Runs velmora-cut in the folder under strace, with an open-file limit it
// cannot raise; returns its exit code and how many read and pread64 calls
// each file it read took, by path.
struct TracedRun {
  int exitCode = -1;
  std::map<std::string, int> reads;
};

TracedRun RunTraced(const std::vector<std::string>& arguments, const fs::path& folder, rlim_t files) {
  const std::string log = (folder / ".trace").string();
  std::vector<std::string> all = {kStrace, "-f", "-qq", "-y", "-e", "trace=read,pread64", "-o", log, VELMORA_CUT};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const std::vector<char*> argv = ArgvOf(all);
  TracedRun run;
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const struct rlimit limit = {files, files};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || chdir(folder.c_str()) != 0) _exit(125);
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
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(log);
  // Lines such as "12 pread64(3</tmp/p.bmp>, ..." name the file read.
  for (std::string line; std::getline(in, line);) {
    std::size_t call = line.find(" read(");
    if (call == std::string::npos) call = line.find(" pread64(");
    if (call == std::string::npos) continue;
    const std::size_t from = line.find('<', call);
    const std::size_t to = line.find('>', from);
    if (from == std::string::npos || to == std::string::npos) continue;
    ++run.reads[fs::path(line.substr(from + 1, to - from - 1)).filename().string()];
  }
  fs::remove(log);
  return run;
}

// Fifteen BMPs and a PNG of ten strips each, fewer than the files a picture
// gets even under a hard limit of 64: whatever the limit and the jobs, each
// takes the reads it takes when files are plenty and it is cut alone, and
// gives the same strips.
TEST(VelmoraCutFileBudgetTest, EachPictureIsReadOnceWhateverTheLimitAndJobs) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  TempDir dir;
  std::vector<std::string> pictures;
  for (int i = 0; i < 15; ++i) {
    // Appended, not "p" + std::to_string(i): GCC 12 at -O3 wrongly warns that
    // a literal put before a temporary string may overlap it (GCC bug 105329).
    pictures.push_back("p");
    pictures.back() += std::to_string(i);
    pictures.back() += ".bmp";
    MakeBitmap(400 + i, 40, Varied).SaveToFile(dir / pictures.back());
  }
  QImage png(430, 40, QImage::Format_RGB888);
  for (int y = 0; y < png.height(); ++y) {
    for (int x = 0; x < png.width(); ++x) png.setPixel(x, y, static_cast<QRgb>(Varied(x, y)) | 0xFF000000u);
  }
  ASSERT_TRUE(png.save(QString::fromStdString(dir / "p.png")));
  pictures.push_back("p.png");

  std::vector<std::string> alone = {"-q", "-j", "1", "-o", "expected"};
  alone.insert(alone.end(), pictures.begin(), pictures.end());
  fs::create_directory(dir.path() / "expected");
  struct rlimit own {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < 1024) GTEST_SKIP() << "the hard open-file limit is below the highest limit tried";
  const TracedRun plenty = RunTraced(alone, dir.path(), own.rlim_max);
  ASSERT_EQ(plenty.exitCode, 0);
  for (const std::string& name : pictures) ASSERT_GT(plenty.reads.count(name), 0u) << name << " never read";

  struct Case {
    rlim_t files;
    int jobs;
  } cases[] = {{64, 1}, {64, 2}, {64, 15}, {256, 1}, {256, 2}, {256, 15}, {1024, 1}, {1024, 2}, {1024, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE("hard limit " + std::to_string(c.files) + ", -j " + std::to_string(c.jobs));
    fs::remove_all(dir.path() / "cut");
    fs::create_directory(dir.path() / "cut");
    std::vector<std::string> arguments = {"-q", "-j", std::to_string(c.jobs), "-o", "cut"};
    arguments.insert(arguments.end(), pictures.begin(), pictures.end());
    TracedRun run = RunTraced(arguments, dir.path(), c.files);
    ASSERT_EQ(run.exitCode, 0);
    for (const std::string& name : pictures) {
      EXPECT_EQ(run.reads[name], plenty.reads.at(name)) << name << "'s reads";
      const std::vector<std::string> expected = StripsOf((dir.path() / "expected" / name).string());
      EXPECT_EQ(expected.size(), 10u) << name;
      EXPECT_TRUE(StripsOf((dir.path() / "cut" / name).string()) == expected) << name << "'s strips";
    }
  }
}

}  // namespace
