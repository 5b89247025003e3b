// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// How many threads of this process can run at once: the CPUs it may run on
// (its affinity mask, as taskset or a container's CPU set leaves it), capped
// by its control group's CPU quota. Every pool of threads takes its size
// from here, not from the machine's count of CPUs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/system/ControlGroups.h"

// At least 1. Worked out on the first call and kept: both are set before a
// program starts and seldom change under it.
int AvailableCores();

// The parts of AvailableCores, apart for testing:
// the CPUs of the calling thread's affinity mask, nothing when the kernel
// does not say;
std::optional<int> AffinityCores();
// the cores a quota grants, rounded up, nothing for none or text that is not
// one: v2's cpu.max ("QUOTA PERIOD", or "max PERIOD" for none), and v1's
// cpu.cfs_quota_us (-1 for none) over cpu.cfs_period_us;
std::optional<int> CpuMaxCoresOf(const std::string& cpuMax);
std::optional<int> CfsQuotaCoresOf(const std::string& quota, const std::string& period);
// and the tightest quota of the cpu controller's groups (ControllerGroupsOf),
// from each group up to its tree's top, nothing where no level sets one:
// cpu.max in v2's tree, the pair of cpu.cfs_ files in v1's.
std::optional<int> CgroupCpuQuota(const std::vector<ControllerGroup>& groups);
