// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The threads a batch starts, counted with strace: however many jobs are
// asked for, the pictures' cuts share the cores the process may use, their
// colour conversions included.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "VelmoraCutRun.h"
#include "decoding/Formats.h"
#include "platform/system/Cores.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kStrace = "/usr/bin/strace";

// Runs velmora-cut in the folder under strace; returns the threads it
// started (its clone and clone3 calls), or -1 when it did not cut.
int ThreadsStarted(const std::vector<std::string>& arguments, const fs::path& folder) {
  const fs::path counts = folder / ".clones";
  if (RunVelmoraCutTraced({"-f", "-c", "-e", "trace=clone,clone3", "-o", counts.string()}, arguments, folder) != 0) {
    return -1;
  }
  // "% time  seconds  usecs/call  calls  errors  syscall": the calls are the
  // fourth column, the errors column being empty where there were none.
  int started = 0;
  std::ifstream in(counts);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;) words.push_back(word);
    if (words.size() >= 5 && (words.back() == "clone" || words.back() == "clone3")) started += std::stoi(words[3]);
  }
  return started;
}

// Fifteen CMYK JPEGs, whose colours are converted on threads, cut with
// -j 15: the jobs and their threads are no more than the cores, a
// picture's rows written by the threads that decode them; libvips starts
// one or two of its own.
TEST(VelmoraCutThreads, AreAtMostTheCoresWhateverTheJobs) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  if (std::system("strace -f -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace may not trace here";
  decoding::StartLibvips();
  vips_operation_block_set("VipsForeignSave", FALSE);
  TempDir dir;
  VipsImage* black = nullptr;
  ASSERT_EQ(vips_black(&black, 400, 64, "bands", 3, nullptr), 0) << vips_error_buffer();
  VipsImage* grey = nullptr;
  ASSERT_EQ(vips_linear1(black, &grey, 1.0, 128.0, "uchar", TRUE, nullptr), 0) << vips_error_buffer();
  g_object_unref(black);
  VipsImage* srgb = nullptr;
  ASSERT_EQ(vips_copy(grey, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0) << vips_error_buffer();
  g_object_unref(grey);
  VipsImage* cmyk = nullptr;
  ASSERT_EQ(vips_colourspace(srgb, &cmyk, VIPS_INTERPRETATION_CMYK, nullptr), 0) << vips_error_buffer();
  g_object_unref(srgb);
  constexpr int kPictures = 15;
  std::vector<std::string> arguments = {"-q", "-j", std::to_string(kPictures)};
  for (int i = 0; i < kPictures; ++i) {
    std::string name = "p";
    name += std::to_string(i);
    name += ".jpg";
    ASSERT_EQ(vips_image_write_to_file(cmyk, (dir / name).c_str(), nullptr), 0) << vips_error_buffer();
    arguments.push_back(name);
  }
  g_object_unref(cmyk);

  const int started = ThreadsStarted(arguments, dir.path());
  ASSERT_GE(started, 0) << "the cut failed";
  constexpr int kLibraries = 2;
  EXPECT_LE(started, AvailableCores() + kLibraries) << "threads started on " << AvailableCores() << " cores";
  EXPECT_TRUE(fs::exists(dir / "p14.jpg.part10.bmp"));
}

}  // namespace
