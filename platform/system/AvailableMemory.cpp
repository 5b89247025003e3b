// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/AvailableMemory.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace {

std::optional<std::string> FileText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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
  std::istringstream lines(selfCgroup);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("0::", 0) == 0) {
      return CgroupMemoryFiles{mountRoot + line.substr(3), mountRoot, "memory.max", "memory.current"};
    }
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::istringstream controllers(line.substr(first + 1, second - first - 1));
    for (std::string controller; std::getline(controllers, controller, ',');) {
      if (controller != "memory") continue;
      const std::string root = mountRoot + "/memory";
      v1 = CgroupMemoryFiles{root + line.substr(second + 1), root, "memory.limit_in_bytes", "memory.usage_in_bytes"};
    }
  }
  return v1;
}

std::optional<std::int64_t> CgroupRoom(const CgroupMemoryFiles& files) {
  // v1 states "no limit" as a number near 2^63, v2 as "max".
  constexpr std::int64_t kNoLimit = std::int64_t{1} << 60;
  std::optional<std::int64_t> room;
  std::string folder = files.folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (;;) {
    const auto limit = FileText(folder + "/" + files.limit);
    const auto usage = FileText(folder + "/" + files.usage);
    const auto bytes = limit ? NumberAt(*limit, 0) : std::nullopt;
    const auto used = usage ? NumberAt(*usage, 0) : std::nullopt;
    if (bytes && used && *bytes < kNoLimit) {
      room = std::min(room.value_or(*bytes), std::max<std::int64_t>(0, *bytes - *used));
    }
    if (folder.size() <= files.root.size() || folder.rfind(files.root, 0) != 0) return room;
    folder.erase(folder.rfind('/'));
  }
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
