// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/LastStripWords.h"

#include <array>
#include <utility>

namespace cli {

namespace {

// Translates between the modes for the last strip and their words, both ways through one table, so
// that the two directions agree.
constexpr std::array<std::pair<LastStrip, std::string_view>, 4> kWords = {{
    {LastStrip::kPad, "pad"},
    {LastStrip::kFit, "fit"},
    {LastStrip::kKeep, "keep"},
    {LastStrip::kDrop, "drop"},
}};

}  // namespace

std::string_view LastStripWord(LastStrip last) {
  for (const auto& [mode, word] : kWords) {
    if (mode == last) return word;
  }
  // Empty for a value that is not in the table.
  return {};
}

// Only the exact word matches: "Pad" gives nothing.
std::optional<LastStrip> LastStripOfWord(std::string_view word) {
  for (const auto& [mode, known] : kWords) {
    if (known == word) return mode;
  }
  return std::nullopt;
}

}  // namespace cli
