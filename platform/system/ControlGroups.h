// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// What the readers of the control group's limits share: a file's text, the
// groups /proc/self/cgroup places the process in, and where a controller's
// files are for each of them.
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

// The folder names of a group's path below its tree's top, "/box/7" giving
// {"box", "7"} and "/" none; nothing for a path that cannot be placed in the
// tree: one not from its top, or one with "." or "..", as a cgroup namespace
// prints a group outside it.
std::optional<std::vector<std::string>> GroupNamesOf(std::string_view path);

// The process's group in one tree that holds a controller's files.
struct ControllerGroup {
  std::string root;                // the tree's top, above which no limit is looked for
  std::vector<std::string> names;  // the group's folders below it
  bool unified;                    // v2's tree, else a v1 one
  std::string Folder() const;      // the group's folder, from the file system's root
};

// The groups where a controller's files may be: the v1 tree whose line names
// it, mounted as the controller ("cpu") or by all the controllers it shares
// ("cpu,cpuacct"), and v2's unified tree at mountRoot. A hybrid system lists
// both; a line whose path cannot be placed gives none.
std::vector<ControllerGroup> ControllerGroupsOf(const std::string& selfCgroup, std::string_view controller,
                                                const std::string& mountRoot = "/sys/fs/cgroup");

// The folders of a group and of every group above it up to the tree's top,
// root itself included: a limit set on any of them binds the process. A v2
// folder counts only where it holds cgroup.controllers, as every group does:
// a hybrid system's /sys/fs/cgroup is a plain folder above the v1 trees.
std::vector<std::string> GroupLevels(const ControllerGroup& group);
