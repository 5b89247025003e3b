// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// libvips starts no pool of its own: rows are pulled on the cutting thread
// and its concurrency only sizes its loaders' row caches, so it is one
// whatever the cores, and whatever VIPS_CONCURRENCY asks.
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cstdlib>
#include <string>

#include "decoding/Formats.h"

namespace {

// libvips starts once a process, so each case starts it in a process of its
// own, started afresh.
TEST(LibvipsThreads, AreOneWhateverTheCoresOrTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* asked : {static_cast<const char*>(nullptr), "7"}) {
    EXPECT_EXIT(
        {
          if (asked) {
            ::setenv("VIPS_CONCURRENCY", asked, 1);
          } else {
            ::unsetenv("VIPS_CONCURRENCY");
          }
          decoding::StartLibvips();
          std::_Exit(vips_concurrency_get());
        },
        ::testing::ExitedWithCode(1), "");
  }
}

}  // namespace
