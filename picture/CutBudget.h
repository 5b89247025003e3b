// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// What cuts may take of the machine: threads, the memory of a band of rows,
// the strip files open at once and the replaced files held, decided in one
// place from the cores, the pictures cut at once, the open-file limit and
// the memory free. Every cut carries it in its CutSettings, and every pool
// below takes its size from it: nothing below asks the system again.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace picture {

// The memory the rows of the two bands a cut has in hand take at most.
inline constexpr std::size_t kBandBytes = std::size_t{32} << 20;

struct CutBudget {
  int jobs = 1;     // pictures cut at once
  int threads = 1;  // threads of one picture's cut, its calling thread one of them
  std::size_t bandBytes = kBandBytes;  // the two bands of a picture's rows in memory
  // Strip files a cut holds open at once (each strip written and not yet
  // named holds one); room is left for every other file, the releaser's too.
  int stripsInFlight = 1;
  std::size_t replacedHeld = 0;  // replaced files the releaser may hold open
  int releaserThreads = 1;       // threads that let go of replaced files
};

// What the budget is made from.
struct CutMachine {
  int cores = 1;      // threads that may run at once
  int jobs = 1;       // pictures asked to be cut at once
  int openFiles = 0;  // the process's open-file limit
  // Bytes the process may still take; the largest number when the system does not say.
  std::int64_t memory = std::numeric_limits<std::int64_t>::max();
};

// The one place the budget is decided.
constexpr CutBudget MakeCutBudget(const CutMachine& machine) {
  // The process's own files (standard streams, libraries, the releaser's
  // threads' files in hand), and each job's besides its strips (its picture,
  // its lock, a folder flushed).
  constexpr int kProcessFiles = 16;
  constexpr int kFilesAJob = 4;
  // A job that could keep only a few strips open would park the rest after
  // each of their pieces: fewer jobs at once cost fewer system calls.
  constexpr int kLeastStrips = 16;
  // Holding replaced files only saves waiting on the disk: a few at most.
  constexpr std::size_t kMostHeld = 64;
  constexpr int kMostReleaserThreads = 4;
  // A band of a middling picture's rows stays whole, so that each of its
  // strips is written at once.
  constexpr std::size_t kLeastBandBytes = std::size_t{4} << 20;
  // Below this a band is mostly the cost of its calls; a machine this short
  // of memory fails elsewhere first.
  constexpr std::size_t kLeastBandRoom = std::size_t{1} << 20;
  // A cut holds two bands at once (one read while the other is written), and
  // its strips' pieces and the decoder take about as much again.
  constexpr std::int64_t kBandsAJob = 4;

  CutBudget budget;
  const int cores = std::max(1, machine.cores);
  // More pictures at once than cores would only run more threads than can run.
  const int asked = std::clamp(machine.jobs, 1, cores);
  const int spare = std::max(0, machine.openFiles - kProcessFiles);
  budget.replacedHeld = std::min(kMostHeld, static_cast<std::size_t>(spare / 4));
  const int forJobs = spare - static_cast<int>(budget.replacedHeld);
  const int fitting = std::max(1, forJobs / (kFilesAJob + kLeastStrips));
  budget.jobs = std::min(asked, fitting);
  budget.stripsInFlight = std::max(1, forJobs / budget.jobs - kFilesAJob);
  budget.threads = std::max(1, cores / budget.jobs);
  budget.releaserThreads = std::min(kMostReleaserThreads, cores);
  budget.bandBytes = std::max(kLeastBandBytes, kBandBytes / static_cast<std::size_t>(budget.jobs));
  const std::int64_t room = std::max<std::int64_t>(0, machine.memory) / (kBandsAJob * budget.jobs);
  if (room < static_cast<std::int64_t>(budget.bandBytes)) {
    budget.bandBytes = std::max(kLeastBandRoom, static_cast<std::size_t>(room));
  }
  return budget;
}

// The budget for `jobs` pictures at once on this machine: its cores
// (AvailableCores), its open-file limit (OpenFileLimit) and the memory the
// process may take for pixels (PixelBuffer::MemoryLimit), each asked once here.
CutBudget MachineCutBudget(int jobs);

}  // namespace picture
