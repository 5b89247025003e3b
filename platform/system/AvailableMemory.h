// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// How much more memory this process can take without the system swapping or
// killing something: what the kernel calls available, narrowed by any memory
// limit of the process's control group.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/ControlGroups.h"

// Bytes the process may still take, read afresh on each call; nothing when
// the system does not say (no /proc).
std::optional<std::int64_t> AvailableMemory();

// The parts of AvailableMemory, apart for testing:
// "MemAvailable" of /proc/meminfo's text, in bytes;
std::optional<std::int64_t> MemAvailableOf(const std::string& meminfo);
// and the room left under the tightest limit of the memory controller's
// groups (ControllerGroupsOf), v1's and v2's alike, from each group up to its
// tree's top: limit less usage, memory.max less memory.current in v2's tree,
// memory.limit_in_bytes less memory.usage_in_bytes in v1's; nothing where no
// level sets a limit.
std::optional<std::int64_t> CgroupRoom(const std::vector<ControllerGroup>& groups);
