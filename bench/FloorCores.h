// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// How many threads a floor runs: one for each core the process may use, so
// that a floor pinned to some cores is measured at what those cores can do.
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

namespace bench {

inline int AllowedCores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // More CPUs than a cpu_set_t holds: the count the library gives is near enough.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  return std::max(1, CPU_COUNT(&allowed));
}

}  // namespace bench
