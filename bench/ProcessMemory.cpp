// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "bench/ProcessMemory.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <thread>
#include <vector>

namespace bench {

namespace {

// The sum of the fields of a /proc file of a process, in bytes; 0 once it is gone.
double ProcBytes(pid_t pid, const char* file, std::initializer_list<const char*> fields) {
  // Opened afresh on each call, because /proc produces the figures when it is read.
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  double bytes = 0;
  while (std::getline(in, line)) {
    for (const char* field : fields) {
      if (!line.starts_with(field)) continue;
      // For "VmHWM:  1234 kB" the stream skips the blanks, reads 1234 and leaves the unit; times
      // 1024 that is 1,263,616 bytes.
      std::istringstream value(line.substr(line.find(':') + 1));
      double kib = 0;
      value >> kib;
      bytes += kib * 1024.0;
    }
  }
  return bytes;
}

}  // namespace

ProcessPeak MeasureVelmoraCut(const std::string& velmoraCut, const std::string& picture) {
  std::vector<std::string> arguments = {velmoraCut, "--quiet", picture};
  std::vector<char*> argv;
  // argv points into the strings of arguments, which must stay unchanged until the spawn; the null
  // pointer ends the list.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ProcessPeak peak;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // A failed start returns the untouched peak, whose succeeded is false.
  if (posix_spawn(&pid, velmoraCut.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return peak;
  int status = 0;
  for (;;) {
    // With WNOHANG the call returns 0 while the child runs. Once it returns the pid the child is
    // reaped and its /proc entry gone, so sampling stops there.
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    // Keeping the maximum matters at the end too, when an exiting process reads as 0. A peak
    // between two samples can be missed.
    peak.privateBytes =
        std::max(peak.privateBytes, ProcBytes(pid, "smaps_rollup", {"Private_Clean:", "Private_Dirty:"}));
    // The kernel's own high-water mark, read while it lasts.
    peak.residentBytes = std::max(peak.residentBytes, ProcBytes(pid, "status", {"VmHWM:"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  peak.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The exit code means something only after a normal exit, so a child killed by a signal counts
  // as failed.
  peak.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return peak;
}

bool ReportVelmoraCut(const std::string& velmoraCut, const std::string& picture, const char* what,
                      double limitMiB) {
  const ProcessPeak peak = MeasureVelmoraCut(velmoraCut, picture);
  char limit[32] = "no limit";
  if (limitMiB > 0) std::snprintf(limit, sizeof limit, "limit %.0f", limitMiB);
  std::printf("velmora-cut on %s: private peak %.1f MiB (%s), resident peak %.1f MiB, %.2f s%s\n", what,
              peak.privateBytes / kMiB, limit, peak.residentBytes / kMiB, peak.seconds,
              peak.succeeded ? "" : ", FAILED");
  std::fflush(stdout);
  // Compared unrounded: with a limit of 200, a peak of 200.04 fails although it prints as 200.0.
  return peak.succeeded && (limitMiB <= 0 || peak.privateBytes / kMiB <= limitMiB);
}

}  // namespace bench
