// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/StaleStrips.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "cli/ShownNames.h"

namespace cli {

namespace {

bool IsStrip(const std::string& name) {
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::symlink_status(name, error).type();
  return !error && type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::directory;
}

}  // namespace

StaleStrips FindStaleStrips(const StripNamer& name, int written) {
  StaleStrips stale{written + 1, 0};
  while (stale.count < std::numeric_limits<int>::max() - stale.first &&
         IsStrip(name(stale.first + stale.count))) {
    ++stale.count;
  }
  return stale;
}

std::string StaleStripsText(const StripNamer& name, const StaleStrips& stale) {
  const std::string first = ShownName(name(stale.first));
  if (stale.count == 1) return "1 older strip remains: " + first;
  return std::to_string(stale.count) + " older strips remain: " + first + " to " +
         ShownName(name(stale.first + stale.count - 1));
}

std::string RemoveStaleStrips(const StripNamer& name, const StaleStrips& stale) {
  for (int k = stale.first; k < stale.first + stale.count; ++k) {
    const std::string strip = name(k);
    std::error_code error;
    std::filesystem::remove(strip, error);
    if (error) return "cannot remove older strip " + ShownName(strip) + ": " + error.message();
  }
  return "";
}

}  // namespace cli
