// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// How many threads of this process can run at once: the CPUs it may run on
// (its affinity mask, as taskset or a container's CPU set leaves it), capped
// by its control group's CPU quota. Every pool of threads takes its size
// from here, not from the machine's count of CPUs.
#pragma once

#include <optional>
#include <string>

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
// where the cpu controller of /proc/self/cgroup's text keeps its files;
struct CgroupCpuFiles {
  std::string folder;  // the process's group, from the file system's root
  std::string root;    // the tree's top, above which no quota is looked for
  bool unified;        // v2's cpu.max, else v1's pair of files
};
std::optional<CgroupCpuFiles> CgroupCpuFilesOf(const std::string& selfCgroup,
                                               const std::string& mountRoot = "/sys/fs/cgroup");
// and the tightest quota from that group up to the root, nothing where no
// level sets one.
std::optional<int> CgroupCpuQuota(const CgroupCpuFiles& files);
