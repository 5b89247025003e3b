// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/AvailableMemory.h"

#include <algorithm>
#include <charconv>

namespace {

// Works out how many bytes the process may still take from text the kernel writes. AvailableMemory
// starts from the figure in /proc/meminfo and lowers it to the tightest room CgroupRoom finds
// among the control groups. Both parse with NumberAt, which skips spaces, stops at the first
// character after the digits and gives nothing for a missing, negative or overflowing number.
std::optional<std::int64_t> NumberAt(const std::string& text, std::size_t from) {
  while (from < text.size() && text[from] == ' ') ++from;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data() + from, text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() + from || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> MemAvailableOf(const std::string& meminfo) {
  static const std::string kKey = "MemAvailable:";
  std::size_t at = meminfo.find(kKey);
  if (at != 0) {
    // The key counts only at the start of a line, so the second search includes the newline, which
    // ++at then steps over.
    at = meminfo.find("\n" + kKey);
    if (at == std::string::npos) return std::nullopt;
    ++at;
  }
  const auto kib = NumberAt(meminfo, at + kKey.size());
  // Keeps the product in range: 2^52 KiB times 1024 is 2^62, which still fits the signed 64 bits.
  if (!kib || *kib > (std::int64_t{1} << 52)) return std::nullopt;
  return *kib * 1024;
}

std::optional<std::int64_t> CgroupRoom(const std::vector<ControllerGroup>& groups) {
  // v1 states "no limit" as a number near 2^63, v2 as "max".
  constexpr std::int64_t kNoLimit = std::int64_t{1} << 60;
  std::optional<std::int64_t> room;
  for (const ControllerGroup& group : groups) {
    const std::string limitFile = group.unified ? "/memory.max" : "/memory.limit_in_bytes";
    const std::string usageFile = group.unified ? "/memory.current" : "/memory.usage_in_bytes";
    for (const std::string& folder : GroupLevels(group)) {
      // Read in steps, each returning early: GCC 12 at -O3 takes two
      // optionals made from optionals for possibly uninitialised.
      const auto limit = FileText(folder + limitFile);
      if (!limit) continue;
      const auto usage = FileText(folder + usageFile);
      if (!usage) continue;
      const std::optional<std::int64_t> bytes = NumberAt(*limit, 0);
      // "max" has no digits, so NumberAt gives nothing and the level is skipped like a v1 number
      // of 2^60 or more.
      if (!bytes || *bytes >= kNoLimit) continue;
      const std::optional<std::int64_t> used = NumberAt(*usage, 0);
      if (!used) continue;
      // Usage may exceed the limit: 100 less 130 gives 0, not -30.
      const std::int64_t left = std::max<std::int64_t>(0, *bytes - *used);
      room = room ? std::min(*room, left) : left;
    }
  }
  return room;
}

std::optional<std::int64_t> AvailableMemory() {
  const auto meminfo = FileText("/proc/meminfo");
  std::optional<std::int64_t> available = meminfo ? MemAvailableOf(*meminfo) : std::nullopt;
  const auto self = FileText("/proc/self/cgroup");
  if (const auto room = self ? CgroupRoom(ControllerGroupsOf(*self, "memory")) : std::nullopt) {
    available = std::min(available.value_or(*room), *room);
  }
  return available;
}
