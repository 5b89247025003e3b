// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/StaleStrips.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "cli/ShownNames.h"
#include "picture/Strips.h"

namespace cli {

namespace {

bool IsStrip(const std::string& name) {
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::symlink_status(name, error).type();
  return !error && type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::directory;
}

}  // namespace

StaleStrips FindStaleStrips(const std::string& stem, int written) {
  StaleStrips stale{written + 1, 0};
  while (stale.count < std::numeric_limits<int>::max() - stale.first &&
         IsStrip(picture::StripFileName(stem, stale.first + stale.count))) {
    ++stale.count;
  }
  return stale;
}

std::string StaleStripsText(const std::string& stem, const StaleStrips& stale) {
  const std::string first = ShownName(picture::StripFileName(stem, stale.first));
  if (stale.count == 1) return "1 older strip remains: " + first;
  return std::to_string(stale.count) + " older strips remain: " + first + " to " +
         ShownName(picture::StripFileName(stem, stale.first + stale.count - 1));
}

std::string RemoveStaleStrips(const std::string& stem, const StaleStrips& stale) {
  for (int k = stale.first; k < stale.first + stale.count; ++k) {
    const std::string name = picture::StripFileName(stem, k);
    std::error_code error;
    std::filesystem::remove(name, error);
    if (error) return "cannot remove older strip " + ShownName(name) + ": " + error.message();
  }
  return "";
}

}  // namespace cli
