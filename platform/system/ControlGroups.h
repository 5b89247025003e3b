// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// What the readers of the control group's limits share: a file's text, and
// the groups /proc/self/cgroup places the process in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The whole text of a file, nothing when it cannot be read.
std::optional<std::string> FileText(const std::string& path);

// One line of /proc/self/cgroup: "4:cpu,cpuacct:/box/7" for a v1 tree,
// "0::/user.slice/app.scope" for v2's unified one.
struct CgroupLine {
  std::string hierarchy;
  std::string controllers;  // comma-separated; empty in v2's line
  std::string path;         // the group's folder below the tree's top
  bool Unified() const { return hierarchy == "0" && controllers.empty(); }
  bool Names(std::string_view controller) const;
};
std::vector<CgroupLine> CgroupLinesOf(const std::string& selfCgroup);

// The folders of a group and of every group above it up to the tree's top,
// root itself included: a limit set on any of them binds the process.
std::vector<std::string> GroupLevels(std::string folder, const std::string& root);
