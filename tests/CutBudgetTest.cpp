// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The budget of a batch's cuts, from the cores, the jobs asked for, the
// open-file limit and the memory free.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "picture/CutBudget.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::int64_t kUnknown = std::numeric_limits<std::int64_t>::max();

TEST(CutBudget, SharesTheCoresFilesAndMemoryAmongTheJobs) {
  struct Case {
    const char* what;
    picture::CutMachine machine;  // cores, jobs, open files, memory
    picture::CutBudget budget;    // jobs, threads, band bytes, strips in flight, replaced held, releaser threads
  } cases[] = {
      {"the window on 15 cores", {15, 1, 1024, kUnknown}, {1, 15, 32 * kMiB, 940, 64, 4}},
      {"a job a core", {15, 15, 1024, kUnknown}, {15, 1, 4 * kMiB, 58, 64, 4}},
      {"more jobs than cores run a job a core", {4, 15, 1024, kUnknown}, {4, 1, 8 * kMiB, 232, 64, 4}},
      {"one core", {1, 8, 1024, kUnknown}, {1, 1, 32 * kMiB, 940, 64, 1}},
      {"cores left over go to the jobs", {16, 3, 1024, kUnknown}, {3, 5, 32 * kMiB / 3, 310, 64, 4}},
      {"too few files for two jobs", {16, 8, 64, kUnknown}, {1, 16, 32 * kMiB, 32, 12, 4}},
      {"files for fewer jobs than asked", {16, 12, 256, kUnknown}, {9, 1, 4 * kMiB, 16, 60, 4}},
      {"files for no strip at all", {4, 2, 10, kUnknown}, {1, 4, 32 * kMiB, 1, 0, 4}},
      {"little memory narrows the bands", {15, 1, 1024, std::int64_t{64} << 20}, {1, 15, 16 * kMiB, 940, 64, 4}},
      {"memory shared among the jobs", {8, 4, 1024, std::int64_t{64} << 20}, {4, 2, 4 * kMiB, 232, 64, 4}},
      {"memory enough for the jobs", {15, 15, 1024, std::int64_t{1} << 30}, {15, 1, 4 * kMiB, 58, 64, 4}},
      {"almost no memory", {2, 1, 1024, std::int64_t{2} << 20}, {1, 2, 1 * kMiB, 940, 64, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const picture::CutBudget budget = picture::MakeCutBudget(c.machine);
    EXPECT_EQ(budget.jobs, c.budget.jobs);
    EXPECT_EQ(budget.threads, c.budget.threads);
    EXPECT_EQ(budget.bandBytes, c.budget.bandBytes);
    EXPECT_EQ(budget.stripsInFlight, c.budget.stripsInFlight);
    EXPECT_EQ(budget.replacedHeld, c.budget.replacedHeld);
    EXPECT_EQ(budget.releaserThreads, c.budget.releaserThreads);
    // Whatever the jobs, no more threads run at once than the cores, and the
    // strips and the releaser's files fit within the limit beside the rest.
    EXPECT_LE(budget.jobs * budget.threads, std::max(1, c.machine.cores));
    EXPECT_LE(budget.jobs * (budget.stripsInFlight + 4) + static_cast<int>(budget.replacedHeld) + 16,
              std::max(c.machine.openFiles, 16 + budget.jobs * (1 + 4)));
  }
}

}  // namespace
