// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// How many cores the process may use: its affinity mask, capped by its
// control group's CPU quota.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "platform/system/ControlGroups.h"
#include "platform/system/Cores.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(Cores, QuotaTextGivesItsCoresRoundedUp) {
  struct Case {
    const char* text;
    std::optional<int> cores;
  } v2[] = {
      {"150000 100000\n", 2},
      {"200000 100000\n", 2},
      {"50000 100000\n", 1},  // below a period still runs one
      {"1000 100000\n", 1},
      {"max 100000\n", std::nullopt},  // no quota
      {"150000\n", std::nullopt},      // no period
      {"150000 0\n", std::nullopt},
      {"-150000 100000\n", std::nullopt},
      {"1.5 1\n", std::nullopt},
      {"150000 100000 7\n", std::nullopt},
      {"12abc 100000\n", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999 100000\n", std::nullopt},
      {"9000000000000000000 1\n", 2147483647},  // more than an int holds: no cap that matters
  };
  for (const Case& c : v2) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CpuMaxCoresOf(c.text), c.cores);
  }
  struct V1Case {
    const char* quota;
    const char* period;
    std::optional<int> cores;
  } v1[] = {
      {"150000\n", "100000\n", 2},          {"400000\n", "100000\n", 4},       {"20000\n", "100000\n", 1},
      {"-1\n", "100000\n", std::nullopt},  // no quota
      {"lots\n", "100000\n", std::nullopt}, {"150000\n", "0\n", std::nullopt}, {"150000\n", "", std::nullopt},
  };
  for (const V1Case& c : v1) {
    SCOPED_TRACE(std::string(c.quota) + " / " + c.period);
    EXPECT_EQ(CfsQuotaCoresOf(c.quota, c.period), c.cores);
  }
}

TEST(Cores, ControlGroupsOfBothVersionsAreFound) {
  TempDir dir;
  const std::string mount = dir.path().string();
  const auto v2 = ControllerGroupsOf("0::/user.slice/app.scope\n", "cpu", mount);
  ASSERT_EQ(v2.size(), 1u);
  EXPECT_EQ(v2[0].Folder(), mount + "/user.slice/app.scope");
  EXPECT_EQ(v2[0].root, mount);
  EXPECT_TRUE(v2[0].unified);

  // A hybrid system lists both trees, in either order; only the v1 line that names the controller counts.
  for (const char* self : {"12:memory:/m\n3:cpu,cpuacct:/box/7\n0::/u\n", "0::/u\n3:cpu,cpuacct:/box/7\n"}) {
    SCOPED_TRACE(self);
    const auto groups = ControllerGroupsOf(self, "cpu", mount);
    ASSERT_EQ(groups.size(), 2u);
    const auto v1 = std::find_if(groups.begin(), groups.end(), [](const ControllerGroup& g) { return !g.unified; });
    ASSERT_NE(v1, groups.end());
    EXPECT_EQ(v1->Folder(), mount + "/cpu,cpuacct/box/7");  // no "cpu" folder: the tree's own name
    EXPECT_EQ(v1->root, mount + "/cpu,cpuacct");
  }
  fs::create_directories(dir.path() / "cpu");
  EXPECT_EQ(ControllerGroupsOf("3:cpu,cpuacct:/box/7\n", "cpu", mount).at(0).Folder(), mount + "/cpu/box/7");

  EXPECT_TRUE(ControllerGroupsOf("4:cpuset:/\n2:cpuacct:/a\n5:memory:/b\n", "cpu", mount).empty());
  EXPECT_TRUE(ControllerGroupsOf("", "cpu", mount).empty());
}

void WriteGroup(const fs::path& folder, const std::string& cpuMax) {
  WriteFile(folder / "cgroup.controllers", "cpu memory pids\n");
  WriteFile(folder / "cpu.max", cpuMax);
}

// A path of /proc/self/cgroup is placed in the tree by its folder names: a
// path that would reach outside the tree, as a cgroup namespace prints one
// above the process's own, gives no group and no quota.
TEST(Cores, GroupPathsStayInsideTheTree) {
  TempDir dir;
  const fs::path mount = dir.path() / "cg";
  WriteGroup(mount, "800000 100000\n");
  WriteGroup(mount / "a", "300000 100000\n");
  WriteGroup(mount / "a/b", "200000 100000\n");
  // Groups beside the tree, each with a quota no path of it may reach.
  WriteGroup(dir.path(), "100000 100000\n");
  WriteGroup(dir.path() / "cgrelative", "100000 100000\n");
  WriteGroup(dir.path() / "sibling", "100000 100000\n");
  WriteGroup(dir.path() / "b", "100000 100000\n");

  struct Case {
    const char* self;
    std::optional<std::string> folder;  // below the mount
    std::optional<int> cores;
  } cases[] = {
      {"0::/a/b\n", "/a/b", 2},
      {"0::/\n", "", 8},
      {"0::/a/b/\n", "/a/b", 2},
      {"0::/a//b\n", "/a/b", 2},
      {"0:://a\n", "/a", 3},
      {"0::relative\n", std::nullopt, std::nullopt},
      {"0::/../sibling\n", std::nullopt, std::nullopt},
      {"0::/a/../../b\n", std::nullopt, std::nullopt},
      {"0::/a/..\n", std::nullopt, std::nullopt},
      {"0::/./a\n", std::nullopt, std::nullopt},
      {"0::\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self);
    const auto groups = ControllerGroupsOf(c.self, "cpu", mount.string());
    if (c.folder) {
      ASSERT_EQ(groups.size(), 1u);
      EXPECT_EQ(groups[0].Folder(), mount.string() + *c.folder);
    } else {
      EXPECT_TRUE(groups.empty());
    }
    EXPECT_EQ(CgroupCpuQuota(groups), c.cores);
  }
  // A v1 line is placed by the same rule, in its own tree.
  for (const char* folder : {"cg/cpu/box", "cg/box"}) {
    WriteFile(dir.path() / folder / "cpu.cfs_quota_us", "100000\n");
    WriteFile(dir.path() / folder / "cpu.cfs_period_us", "100000\n");
  }
  EXPECT_EQ(CgroupCpuQuota(ControllerGroupsOf("3:cpu:/box\n", "cpu", mount.string())), 1);
  EXPECT_EQ(CgroupCpuQuota(ControllerGroupsOf("3:cpu:/../box\n", "cpu", mount.string())), std::nullopt);
}

// A tree of control group files as the kernel shows them, and the quota found from its group.
struct TreeCase {
  const char* name;
  bool unified;
  std::vector<std::pair<std::string, std::string>> files;  // below the tree's top
  std::optional<int> cores;
  const char* plainFolder = nullptr;  // a v2 folder without cgroup.controllers: not a group
};

void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }

class CgroupCpuQuotaTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(CgroupCpuQuotaTest, IsTheTightestOfEveryLevel) {
  const TreeCase& c = GetParam();
  TempDir dir;
  for (const auto& [name, text] : c.files) WriteFile(dir.path() / name, text);
  fs::create_directories(dir.path() / "slice/app");
  if (c.unified) {
    for (const char* folder : {"", "slice", "slice/app"}) {
      if (!c.plainFolder || folder != std::string(c.plainFolder)) {
        WriteFile(dir.path() / folder / "cgroup.controllers", "cpu memory\n");
      }
    }
  }
  EXPECT_EQ(CgroupCpuQuota({{dir.path().string(), {"slice", "app"}, c.unified}}), c.cores);
}

INSTANTIATE_TEST_SUITE_P(
    Cores, CgroupCpuQuotaTest,
    ::testing::Values(
        TreeCase{"V2OneAndAHalf", true, {{"slice/app/cpu.max", "150000 100000\n"}}, 2},
        TreeCase{"V2Max", true, {{"slice/app/cpu.max", "max 100000\n"}, {"slice/cpu.max", "max 100000\n"}}, {}},
        TreeCase{"V2BelowAPeriod", true, {{"slice/app/cpu.max", "30000 100000\n"}}, 1},
        TreeCase{"V2SliceAboveIsTighter",
                 true,
                 {{"slice/app/cpu.max", "800000 100000\n"}, {"slice/cpu.max", "300000 100000\n"}},
                 3},
        TreeCase{"V2GroupIsTighter",
                 true,
                 {{"slice/app/cpu.max", "200000 100000\n"}, {"slice/cpu.max", "600000 100000\n"}},
                 2},
        TreeCase{"V2RootCountsToo", true, {{"cpu.max", "100000 100000\n"}}, 1}, TreeCase{"V2NoFiles", true, {}, {}},
        TreeCase{"V2GarbageLevelIsPassedOver",
                 true,
                 {{"slice/app/cpu.max", "lots\n"}, {"slice/cpu.max", "400000 100000\n"}},
                 4},
        TreeCase{"V1OneAndAHalf",
                 false,
                 {{"slice/app/cpu.cfs_quota_us", "150000\n"}, {"slice/app/cpu.cfs_period_us", "100000\n"}},
                 2},
        TreeCase{"V1None",
                 false,
                 {{"slice/app/cpu.cfs_quota_us", "-1\n"},
                  {"slice/app/cpu.cfs_period_us", "100000\n"},
                  {"cpu.cfs_quota_us", "-1\n"},
                  {"cpu.cfs_period_us", "100000\n"}},
                 {}},
        TreeCase{"V1Nested",
                 false,
                 {{"slice/app/cpu.cfs_quota_us", "-1\n"},
                  {"slice/app/cpu.cfs_period_us", "100000\n"},
                  {"slice/cpu.cfs_quota_us", "250000\n"},
                  {"slice/cpu.cfs_period_us", "100000\n"},
                  {"cpu.cfs_quota_us", "500000\n"},
                  {"cpu.cfs_period_us", "100000\n"}},
                 3},
        TreeCase{"V1QuotaWithoutPeriod", false, {{"slice/app/cpu.cfs_quota_us", "150000\n"}}, {}},
        TreeCase{"V1BelowAPeriod",
                 false,
                 {{"slice/app/cpu.cfs_quota_us", "10000\n"}, {"slice/app/cpu.cfs_period_us", "100000\n"}},
                 1},
        // A v2 folder that is not a group, as a hybrid system's /sys/fs/cgroup, sets nothing.
        TreeCase{"V2PlainFolderIsPassedOver",
                 true,
                 {{"slice/app/cpu.max", "100000 100000\n"}, {"slice/cpu.max", "400000 100000\n"}},
                 4,
                 "slice/app"},
        TreeCase{"V2PlainRootIsPassedOver", true, {{"cpu.max", "100000 100000\n"}}, {}, ""},
        // v1's files where v2's are looked for are no quota.
        TreeCase{"V1FilesInAV2Tree",
                 true,
                 {{"slice/app/cpu.cfs_quota_us", "10000\n"}, {"slice/app/cpu.cfs_period_us", "100000\n"}},
                 {}}),
    [](const ::testing::TestParamInfo<TreeCase>& param) { return std::string(param.param.name); });

// What /proc/self/cgroup says leads to the files of the tree that holds them.
TEST(Cores, QuotaIsFoundFromTheProcessGroup) {
  TempDir dir;
  const std::string mount = dir.path().string();
  WriteFile(dir.path() / "cpu,cpuacct/box/7/cpu.cfs_quota_us", "150000\n");
  WriteFile(dir.path() / "cpu,cpuacct/box/7/cpu.cfs_period_us", "100000\n");
  WriteGroup(dir.path() / "u", "700000 100000\n");
  EXPECT_EQ(CgroupCpuQuota(ControllerGroupsOf("0::/u\n2:cpu,cpuacct:/box/7\n", "cpu", mount)), 2);
  EXPECT_EQ(CgroupCpuQuota(ControllerGroupsOf("0::/u\n", "cpu", mount)), 7);
}

std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// The count is kept once worked out, so each mask is tried in a process of
// its own, started afresh: a forked one would inherit what this one found.
TEST(Cores, AvailableCoresIsTheAffinityMaskUnderTheQuota) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<int> allowed = AllowedCpus();
  if (allowed.empty()) GTEST_SKIP() << "the kernel does not say which CPUs this process may use";
  const auto self = FileText("/proc/self/cgroup");
  const std::optional<int> quota = self ? CgroupCpuQuota(ControllerGroupsOf(*self, "cpu")) : std::nullopt;

  // An exit status holds the count up to 255.
  std::vector<std::size_t> counts = {1, 2, allowed.size()};
  counts.erase(
      std::remove_if(counts.begin(), counts.end(), [&](std::size_t n) { return n > allowed.size() || n > 200; }),
      counts.end());
  for (const std::size_t count : counts) {
    SCOPED_TRACE(count);
    const int expected = std::min(static_cast<int>(count), quota.value_or(static_cast<int>(count)));
    EXPECT_EXIT(
        {
          cpu_set_t set;
          CPU_ZERO(&set);
          for (std::size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &set);
          if (::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(100);
          ::_exit(AvailableCores());
        },
        ::testing::ExitedWithCode(expected), "");
  }
}

}  // namespace
