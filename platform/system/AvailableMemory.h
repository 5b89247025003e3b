// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// How much more memory this process can take without the system swapping or
// killing something: what the kernel calls available, narrowed by any memory
// limit of the process's control group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Bytes the process may still take, read afresh on each call; nothing when
// the system does not say (no /proc).
std::optional<std::int64_t> AvailableMemory();

// The parts of AvailableMemory, apart for testing:
// "MemAvailable" of /proc/meminfo's text, in bytes;
std::optional<std::int64_t> MemAvailableOf(const std::string& meminfo);
// where the memory controller of /proc/self/cgroup's text keeps its files
// (cgroup v2's unified tree, or v1's memory tree);
struct CgroupMemoryFiles {
  std::string folder;  // the process's group, from the file system's root
  std::string root;    // the tree's top, above which no limit is looked for
  std::string limit;   // file names within each group's folder
  std::string usage;
};
std::optional<CgroupMemoryFiles> CgroupMemoryFilesOf(const std::string& selfCgroup,
                                                     const std::string& mountRoot = "/sys/fs/cgroup");
// and the room left under the tightest limit from that group up to the root
// (limit less usage), nothing where no level sets a limit.
std::optional<std::int64_t> CgroupRoom(const CgroupMemoryFiles& files);
