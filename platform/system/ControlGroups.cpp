// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/ControlGroups.h"

#include <fstream>
#include <sstream>

std::optional<std::string> FileText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool CgroupLine::Names(std::string_view controller) const {
  std::istringstream names(controllers);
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
    lines.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  return lines;
}

std::vector<std::string> GroupLevels(std::string folder, const std::string& root) {
  std::vector<std::string> levels;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (;;) {
    levels.push_back(folder);
    if (folder.size() <= root.size() || folder.rfind(root, 0) != 0) return levels;
    folder.erase(folder.rfind('/'));
  }
}
