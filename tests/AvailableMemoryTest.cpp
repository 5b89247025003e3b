// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Reading how much memory the process may still take.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/system/AvailableMemory.h"

namespace {

namespace fs = std::filesystem;

TEST(AvailableMemory, MemAvailableIsReadFromItsLineOnly) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> bytes;
  } cases[] = {
      {"MemTotal:       24576000 kB\nMemFree:  100 kB\nMemAvailable:   2048 kB\n", 2048 * 1024},
      {"MemAvailable: 7 kB\n", 7 * 1024},
      {"MemTotal: 5 kB\nMyMemAvailable: 9 kB\n", std::nullopt},  // only the whole key counts
      {"MemTotal: 5 kB\n", std::nullopt},                         // kernels before 3.14
      {"MemAvailable: lots\n", std::nullopt},
      {"MemAvailable: -5 kB\n", std::nullopt},
      {"MemAvailable: 99999999999999999999 kB\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MemAvailableOf(c.text), c.bytes);
  }
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// v2's groups all hold cgroup.controllers; a folder without it is no group.
void WriteV2Group(const fs::path& folder, const std::string& max, const std::string& current) {
  WriteFile(folder / "cgroup.controllers", "cpu memory\n");
  WriteFile(folder / "memory.max", max);
  WriteFile(folder / "memory.current", current);
}

// The tightest room of any level counts: a slice's limit binds the groups below it.
TEST(AvailableMemory, CgroupRoomIsTheTightestOfEveryLevel) {
  TempDir dir;
  const fs::path root = dir.path();
  WriteV2Group(root, "1000\n", "100\n");  // the root is looked at too, once
  WriteV2Group(root / "slice", "max\n", "50\n");
  WriteV2Group(root / "slice/app", "5000\n", "4000\n");
  const std::vector<ControllerGroup> groups{{root.string(), {"slice", "app"}, true}};
  EXPECT_EQ(CgroupRoom(groups), 900);  // 1000 - 100 at the root, under 5000 - 4000 below

  WriteFile(root / "slice/app/memory.current", "4950\n");
  EXPECT_EQ(CgroupRoom(groups), 50);
  WriteFile(root / "slice/app/memory.current", "6000\n");  // over its limit: no room, not less
  EXPECT_EQ(CgroupRoom(groups), 0);
  fs::remove(root / "slice/app/cgroup.controllers");  // not a group: its files set nothing
  EXPECT_EQ(CgroupRoom(groups), 900);

  // v1 writes "no limit" as a number near 2^63; nothing limits then.
  TempDir v1;
  WriteFile(v1.path() / "box/memory.limit_in_bytes", "9223372036854771712\n");
  WriteFile(v1.path() / "box/memory.usage_in_bytes", "3891490816\n");
  EXPECT_EQ(CgroupRoom({{v1.path().string(), {"box"}, false}}), std::nullopt);
}

// A hybrid system mounts v2 for some controllers and v1 for memory, and
// lists both trees: the tightest limit of either binds, wherever its line is.
TEST(AvailableMemory, HybridSystemsLimitFromEitherTree) {
  TempDir dir;
  const fs::path mount = dir.path();
  // A hybrid /sys/fs/cgroup is a plain folder holding the v1 trees.
  WriteFile(mount / "memory/box/7/memory.limit_in_bytes", "9223372036854771712\n");
  WriteFile(mount / "memory/box/7/memory.usage_in_bytes", "100\n");
  WriteFile(mount / "memory/box/memory.usage_in_bytes", "100\n");
  WriteFile(mount / "memory/memory.limit_in_bytes", "9223372036854771712\n");
  WriteFile(mount / "memory/memory.usage_in_bytes", "900\n");
  WriteV2Group(mount / "user.slice", "max\n", "300\n");

  struct Case {
    const char* self;
    const char* v1Limit;  // of the group above the process's, in v1's tree
    const char* v2Limit;
    std::optional<std::int64_t> room;
  } cases[] = {
      {"4:memory:/box/7\n1:cpu:/\n0::/user.slice\n", "1000\n", "max\n", 900},
      {"0::/user.slice\n4:memory:/box/7\n", "1000\n", "max\n", 900},
      {"4:memory:/box/7\n0::/user.slice\n", "1000\n", "500\n", 200},  // v2's is tighter
      {"4:memory:/box/7\n0::/user.slice\n", "9223372036854771712\n", "max\n", std::nullopt},
      {"4:memory:/../box/7\n0::/user.slice\n", "1000\n", "500\n", 200},  // v1's line cannot be placed
      {"4:cpu,memory:/box/7\n0::/\n", "1000\n", "500\n", 900},  // the memory tree by its own name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self);
    WriteFile(mount / "memory/box/memory.limit_in_bytes", c.v1Limit);
    WriteFile(mount / "user.slice/memory.max", c.v2Limit);
    EXPECT_EQ(CgroupRoom(ControllerGroupsOf(c.self, "memory", mount.string())), c.room);
  }
}

TEST(AvailableMemory, ThisMachineSaysSomething) {
  if (!fs::exists("/proc/meminfo")) GTEST_SKIP() << "no /proc";
  const auto available = AvailableMemory();
  ASSERT_TRUE(available);
  EXPECT_GT(*available, 0);
}

}  // namespace
