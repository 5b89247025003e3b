// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The words --last takes for what becomes of the columns past the last whole
// strip (picture::LastStrip): pad, fit, keep and drop.
#pragma once

#include <optional>
#include <string_view>

#include "picture/StripLayout.h"

namespace cli {

using picture::LastStrip;

std::string_view LastStripWord(LastStrip last);
std::optional<LastStrip> LastStripOfWord(std::string_view word);

}  // namespace cli
