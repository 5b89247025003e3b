// libvips' pool of threads takes the cores the process may use, unless the
// user chose its size with VIPS_CONCURRENCY.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdlib>
#include <string>

#include "decoding/Formats.h"
#include "platform/system/Cores.h"

namespace {

// libvips starts once a process, so each case starts it in a process of its
// own, started afresh.
TEST(LibvipsThreads, AreTheCoresTheProcessMayUseOrTheUsersChoice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("VIPS_CONCURRENCY");
        decoding::StartLibvips();
        std::_Exit(vips_concurrency_get() == AvailableCores() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  const int chosen = AvailableCores() == 3 ? 5 : 3;
  EXPECT_EXIT(
      {
        ::setenv("VIPS_CONCURRENCY", std::to_string(chosen).c_str(), 1);
        decoding::StartLibvips();
        std::_Exit(vips_concurrency_get());
      },
      ::testing::ExitedWithCode(chosen), "");
}

}  // namespace
