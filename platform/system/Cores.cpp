// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/Cores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/system/ControlGroups.h"

namespace {

// The words of a file's first line: the kernel writes each value on one.
std::vector<std::string> WordsOfFirstLine(const std::string& text) {
  std::istringstream line(text.substr(0, text.find('\n')));
  std::vector<std::string> words;
  for (std::string word; line >> word;) words.push_back(word);
  return words;
}

// The whole word as a number, nothing for "max", "1.5" or "12abc".
std::optional<std::int64_t> NumberOf(const std::string& word) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

std::optional<int> QuotaCores(std::optional<std::int64_t> quota, std::optional<std::int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  // A quota of 1.5 CPUs lets two threads run, each for part of the time.
  const std::int64_t cores = *quota / *period + (*quota % *period != 0);
  return static_cast<int>(std::min<std::int64_t>(cores, INT_MAX));
}

}  // namespace

std::optional<int> AffinityCores() {
  // The kernel refuses a set smaller than its own count of CPUs: past 1024
  // of them, glibc's fixed cpu_set_t is too small, so the set grows until
  // it fits.
  for (int cpus = 1024; cpus <= (1 << 22); cpus *= 2) {
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus), [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) return std::nullopt;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set.get());
    if (::sched_getaffinity(0, bytes, set.get()) == 0) {
      const int count = CPU_COUNT_S(bytes, set.get());
      return count > 0 ? std::optional<int>(count) : std::nullopt;
    }
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<int> CpuMaxCoresOf(const std::string& cpuMax) {
  const std::vector<std::string> words = WordsOfFirstLine(cpuMax);
  if (words.size() != 2 || words[0] == "max") return std::nullopt;
  return QuotaCores(NumberOf(words[0]), NumberOf(words[1]));
}

std::optional<int> CfsQuotaCoresOf(const std::string& quota, const std::string& period) {
  const std::vector<std::string> quotaWords = WordsOfFirstLine(quota);
  const std::vector<std::string> periodWords = WordsOfFirstLine(period);
  if (quotaWords.size() != 1 || periodWords.size() != 1) return std::nullopt;
  return QuotaCores(NumberOf(quotaWords[0]), NumberOf(periodWords[0]));
}

std::optional<int> CgroupCpuQuota(const std::vector<ControllerGroup>& groups) {
  std::optional<int> tightest;
  for (const ControllerGroup& group : groups) {
    for (const std::string& folder : GroupLevels(group)) {
      std::optional<int> cores;
      if (group.unified) {
        const auto cpuMax = FileText(folder + "/cpu.max");
        cores = cpuMax ? CpuMaxCoresOf(*cpuMax) : std::nullopt;
      } else {
        const auto quota = FileText(folder + "/cpu.cfs_quota_us");
        const auto period = FileText(folder + "/cpu.cfs_period_us");
        cores = quota && period ? CfsQuotaCoresOf(*quota, *period) : std::nullopt;
      }
      if (cores) tightest = std::min(tightest.value_or(*cores), *cores);
    }
  }
  return tightest;
}

int AvailableCores() {
  static const int cores = [] {
    int count = AffinityCores().value_or(static_cast<int>(std::thread::hardware_concurrency()));
    const auto self = FileText("/proc/self/cgroup");
    if (const auto quota = self ? CgroupCpuQuota(ControllerGroupsOf(*self, "cpu")) : std::nullopt) {
      count = std::min(count, *quota);
    }
    return std::max(1, count);
  }();
  return cores;
}
