// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// File names and other user text as velmora-cut's messages show them: as they
// are, unless they hold control characters, which would break a message over
// lines or move the terminal's cursor.
#pragma once

#include <string>

namespace cli {

// The text unchanged when it holds no control character; otherwise quoted as
// GNU tools quote such names for a shell: printable runs in single quotes and
// control characters as $'\n' escapes, so that 'a'$'\n''b.bmp' is the name
// "a", a line break, "b.bmp". Pasted into a shell, it gives the name back.
std::string ShownName(const std::string& text);

// A message that may hold the name: each occurrence of the name, and each
// text in double quotes that holds a control character, is shown as ShownName
// shows it (without the double quotes), and any other control character as an
// escape in $'...'.
std::string ShownMessage(const std::string& message, const std::string& name);

}  // namespace cli
