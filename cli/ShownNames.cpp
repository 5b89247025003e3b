// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/ShownNames.h"

#include <algorithm>

namespace cli {

namespace {

// How many bytes from `at` make a control character: C0 and DEL, and the C1
// controls (U+0080 to U+009F, two bytes in UTF-8), such as U+009B, which a
// terminal may take as the start of an escape sequence. 0 for anything else.
std::size_t ControlLength(std::string::const_iterator at, std::string::const_iterator end) {
  const auto byte = static_cast<unsigned char>(*at);
  if (byte < 0x20 || byte == 0x7F) return 1;
  if (byte == 0xC2 && end - at >= 2) {
    const auto next = static_cast<unsigned char>(at[1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

bool IsControlAt(std::string::const_iterator at, std::string::const_iterator end) { return ControlLength(at, end) > 0; }

bool HasControl(const std::string& text) {
  for (auto at = text.cbegin(); at != text.cend(); ++at) {
    if (IsControlAt(at, text.cend())) return true;
  }
  return false;
}

// The escape a shell's $'...' reads as the character.
std::string Escape(char c) {
  switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
  }
  const auto byte = static_cast<unsigned char>(c);
  return std::string{'\\', static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
                     static_cast<char>('0' + (byte & 7))};
}

// A run of control characters as one $'...' word.
std::string EscapedRun(std::string::const_iterator& at, std::string::const_iterator end) {
  std::string shown = "$'";
  while (at != end) {
    const std::size_t length = ControlLength(at, end);
    if (length == 0) break;
    for (std::size_t i = 0; i < length; ++i, ++at) shown += Escape(*at);
  }
  return shown + "'";
}

}  // namespace

std::string ShownName(const std::string& text) {
  if (!HasControl(text)) return text;
  std::string shown;
  for (auto at = text.cbegin(); at != text.cend();) {
    if (IsControlAt(at, text.cend())) {
      shown += EscapedRun(at, text.cend());
      continue;
    }
    shown += '\'';
    for (; at != text.cend() && !IsControlAt(at, text.cend()); ++at) {
      shown += *at == '\'' ? std::string("'\\''") : std::string(1, *at);
    }
    shown += '\'';
  }
  return shown;
}

std::string ShownMessage(const std::string& message, const std::string& name) {
  if (!HasControl(message)) return message;
  std::string shown;
  const std::string shownName = ShownName(name);
  for (auto at = message.cbegin(); at != message.cend();) {
    // A name the message quotes is shown one way, ShownName's, not in both.
    if (*at == '"') {
      const auto close = std::find(at + 1, message.cend(), '"');
      const std::string quoted(at + 1, close);
      if (close != message.cend()) {
        shown += HasControl(quoted) ? ShownName(quoted) : '"' + quoted + '"';
        at = close + 1;
        continue;
      }
    }
    if (!name.empty() && HasControl(name) && std::string_view(&*at, static_cast<std::size_t>(message.cend() - at)).starts_with(name)) {
      shown += shownName;
      at += static_cast<std::ptrdiff_t>(name.size());
    } else if (IsControlAt(at, message.cend())) {
      shown += EscapedRun(at, message.cend());
    } else {
      shown += *at++;
    }
  }
  return shown;
}

}  // namespace cli
