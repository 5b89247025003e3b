// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/AvailableMemory.h"

#include <algorithm>
#include <charconv>

#include "platform/system/ControlGroups.h"

namespace {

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
    at = meminfo.find("\n" + kKey);
    if (at == std::string::npos) return std::nullopt;
    ++at;
  }
  const auto kib = NumberAt(meminfo, at + kKey.size());
  if (!kib || *kib > (std::int64_t{1} << 52)) return std::nullopt;
  return *kib * 1024;
}

std::optional<CgroupMemoryFiles> CgroupMemoryFilesOf(const std::string& selfCgroup, const std::string& mountRoot) {
  // v2 has one line, "0::/user.slice/..."; v1 a line a controller, "4:memory:/...".
  std::optional<CgroupMemoryFiles> v1;
  for (const CgroupLine& line : CgroupLinesOf(selfCgroup)) {
    if (line.Unified()) return CgroupMemoryFiles{mountRoot + line.path, mountRoot, "memory.max", "memory.current"};
    if (!line.Names("memory")) continue;
    const std::string root = mountRoot + "/memory";
    v1 = CgroupMemoryFiles{root + line.path, root, "memory.limit_in_bytes", "memory.usage_in_bytes"};
  }
  return v1;
}

std::optional<std::int64_t> CgroupRoom(const CgroupMemoryFiles& files) {
  // v1 states "no limit" as a number near 2^63, v2 as "max".
  constexpr std::int64_t kNoLimit = std::int64_t{1} << 60;
  std::optional<std::int64_t> room;
  for (const std::string& folder : GroupLevels(files.folder, files.root)) {
    const auto limit = FileText(folder + "/" + files.limit);
    const auto usage = FileText(folder + "/" + files.usage);
    const auto bytes = limit ? NumberAt(*limit, 0) : std::nullopt;
    const auto used = usage ? NumberAt(*usage, 0) : std::nullopt;
    if (bytes && used && *bytes < kNoLimit) {
      room = std::min(room.value_or(*bytes), std::max<std::int64_t>(0, *bytes - *used));
    }
  }
  return room;
}

std::optional<std::int64_t> AvailableMemory() {
  const auto meminfo = FileText("/proc/meminfo");
  std::optional<std::int64_t> available = meminfo ? MemAvailableOf(*meminfo) : std::nullopt;
  const auto self = FileText("/proc/self/cgroup");
  if (const auto files = self ? CgroupMemoryFilesOf(*self) : std::nullopt) {
    if (const auto room = CgroupRoom(*files)) {
      available = std::min(available.value_or(*room), *room);
    }
  }
  return available;
}
