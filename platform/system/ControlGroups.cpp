// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/ControlGroups.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

// Turns the text of /proc/self/cgroup into the folders where a controller's files may be read.
// ControllerGroupsOf splits the text with CgroupLinesOf, keeps the unified line and those naming
// the controller, and places each path below a root through GroupNamesOf. GroupLevels then lists a
// group's folder and those above it, ready for FileText to read a file in each.
std::optional<std::string> FileText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool CgroupLine::Names(std::string_view controller) const {
  std::istringstream names(controllers);
  // Whole names are compared, so "cpu" does not match "cpuacct"; an empty list names nothing.
  for (std::string name; std::getline(names, name, ',');) {
    if (name == controller) return true;
  }
  return false;
}

std::vector<CgroupLine> CgroupLinesOf(const std::string& selfCgroup) {
  std::vector<CgroupLine> lines;
  std::istringstream text(selfCgroup);
  for (std::string line; std::getline(text, line);) {
    // The path is the rest of the line: a folder's name may hold a colon.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    // In "4:cpu,cpuacct:/box/7" the colons are at 1 and 13, so the middle field is the 11
    // characters from 2.
    lines.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  return lines;
}

std::optional<std::vector<std::string>> GroupNamesOf(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> names;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // The leading slash yields an empty name first; skipping it makes "/" an empty list, which is
    // the top itself and not a failure.
    if (name.empty()) continue;
    // No group is named so: the kernel printed one outside the tree we see.
    if (name == "." || name == "..") return std::nullopt;
    names.emplace_back(name);
  }
  return names;
}

std::string ControllerGroup::Folder() const {
  std::string folder = root;
  for (const std::string& name : names) folder += "/" + name;
  return folder;
}

std::vector<ControllerGroup> ControllerGroupsOf(const std::string& selfCgroup, std::string_view controller,
                                                const std::string& mountRoot) {
  std::vector<ControllerGroup> groups;
  for (const CgroupLine& line : CgroupLinesOf(selfCgroup)) {
    if (!line.Unified() && !line.Names(controller)) continue;
    auto names = GroupNamesOf(line.path);
    if (!names) continue;
    std::string root = mountRoot;
    if (!line.Unified()) {
      root = mountRoot + "/" + std::string(controller);
      std::error_code error;
      // The error_code form reports a failed lookup as false instead of throwing, and the joined
      // name is then taken unchecked.
      if (!std::filesystem::is_directory(root, error)) root = mountRoot + "/" + line.controllers;
    }
    groups.push_back({std::move(root), std::move(*names), line.Unified()});
  }
  return groups;
}

std::vector<std::string> GroupLevels(const ControllerGroup& group) {
  std::vector<std::string> levels;
  // Goes from the deepest folder up: names {"box", "7"} give root/box/7, root/box, then root. The
  // return comes before pop_back could meet an empty list.
  for (ControllerGroup level = group;; level.names.pop_back()) {
    std::string folder = level.Folder();
    std::error_code error;
    // A v2 folder without the file is left out, but the walk goes on above it.
    if (!level.unified || std::filesystem::exists(folder + "/cgroup.controllers", error)) {
      levels.push_back(std::move(folder));
    }
    if (level.names.empty()) return levels;
  }
}
