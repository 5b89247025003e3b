// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora-cut's private memory, watched from outside while it cuts.
#pragma once

#include <string>

namespace bench {

constexpr double kMiB = 1024.0 * 1024.0;

struct ProcessPeak {
  bool succeeded = false;  // it ran and exited with 0
  double privateBytes = 0;  // the highest sample of its private memory
  double residentBytes = 0;  // the kernel's high-water mark, shared libraries' pages included
  double seconds = 0;
};

// Runs velmora-cut --quiet on the picture, sampling its private memory (clean
// and dirty private pages) every millisecond.
ProcessPeak MeasureVelmoraCut(const std::string& velmoraCut, const std::string& picture);

// Measures and prints one line; with a limit (MiB, above 0), returns whether
// the cut succeeded within it, and without one only whether it succeeded.
bool ReportVelmoraCut(const std::string& velmoraCut, const std::string& picture, const char* what,
                      double limitMiB);

}  // namespace bench
