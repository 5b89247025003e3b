// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Reading how much memory the process may still take.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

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

TEST(AvailableMemory, ControlGroupsOfBothVersionsAreFound) {
  const auto v2 = CgroupMemoryFilesOf("0::/user.slice/app.scope\n", "/cg");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->folder, "/cg/user.slice/app.scope");
  EXPECT_EQ(v2->limit, "memory.max");
  const auto v1 = CgroupMemoryFilesOf("9:name=systemd:/\n5:cpu,memory:/box/7\n1:cpu:/\n", "/cg");
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->folder, "/cg/memory/box/7");
  EXPECT_EQ(v1->root, "/cg/memory");
  EXPECT_EQ(v1->usage, "memory.usage_in_bytes");
  EXPECT_FALSE(CgroupMemoryFilesOf("4:cpuset:/\n3:memoryx:/a\n", "/cg"));
}

// The tightest room of any level counts: a slice's limit binds the groups below it.
TEST(AvailableMemory, CgroupRoomIsTheTightestOfEveryLevel) {
  TempDir dir;
  const fs::path root = dir.path();
  WriteFile(root / "memory.max", "1000\n");  // the root is looked at too, once
  WriteFile(root / "memory.current", "100\n");
  WriteFile(root / "slice/memory.max", "max\n");
  WriteFile(root / "slice/memory.current", "50\n");
  WriteFile(root / "slice/app/memory.max", "5000\n");
  WriteFile(root / "slice/app/memory.current", "4000\n");
  const CgroupMemoryFiles files{(root / "slice/app").string(), root.string(), "memory.max", "memory.current"};
  EXPECT_EQ(CgroupRoom(files), 900);  // 1000 - 100 at the root, under 5000 - 4000 below

  WriteFile(root / "slice/app/memory.current", "4950\n");
  EXPECT_EQ(CgroupRoom(files), 50);
  WriteFile(root / "slice/app/memory.current", "6000\n");  // over its limit: no room, not less
  EXPECT_EQ(CgroupRoom(files), 0);

  // v1 writes "no limit" as a number near 2^63; nothing limits then.
  TempDir v1;
  WriteFile(v1.path() / "box/memory.limit_in_bytes", "9223372036854771712\n");
  WriteFile(v1.path() / "box/memory.usage_in_bytes", "3891490816\n");
  EXPECT_EQ(CgroupRoom({(v1.path() / "box").string(), v1.path().string(), "memory.limit_in_bytes",
                        "memory.usage_in_bytes"}),
            std::nullopt);
}

TEST(AvailableMemory, ThisMachineSaysSomething) {
  if (!fs::exists("/proc/meminfo")) GTEST_SKIP() << "no /proc";
  const auto available = AvailableMemory();
  ASSERT_TRUE(available);
  EXPECT_GT(*available, 0);
}

}  // namespace
