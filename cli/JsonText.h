// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Text for velmora-cut's --json output.
#pragma once

#include <string>
#include <string_view>

namespace cli {

// The bytes as a JSON string, quotes included. File names on Linux are bytes,
// not always UTF-8: each byte that is not part of a valid UTF-8 sequence is
// written as the lone surrogate \udcXX, as Python's surrogateescape does, so
// that the output is ASCII-safe JSON whatever the name and a script gets the
// bytes back (os.fsencode). Valid UTF-8 is kept as it is.
std::string JsonString(std::string_view bytes);

}  // namespace cli
