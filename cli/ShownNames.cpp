#include "cli/ShownNames.h"

#include <algorithm>

namespace cli {

namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool HasControl(const std::string& text) { return std::any_of(text.begin(), text.end(), IsControl); }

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
  for (; at != end && IsControl(*at); ++at) shown += Escape(*at);
  return shown + "'";
}

}  // namespace

std::string ShownName(const std::string& text) {
  if (!HasControl(text)) return text;
  std::string shown;
  for (auto at = text.cbegin(); at != text.cend();) {
    if (IsControl(*at)) {
      shown += EscapedRun(at, text.cend());
      continue;
    }
    shown += '\'';
    for (; at != text.cend() && !IsControl(*at); ++at) shown += *at == '\'' ? std::string("'\\''") : std::string(1, *at);
    shown += '\'';
  }
  return shown;
}

std::string ShownMessage(const std::string& message, const std::string& name) {
  if (!HasControl(message)) return message;
  std::string shown;
  const std::string shownName = ShownName(name);
  for (auto at = message.cbegin(); at != message.cend();) {
    if (!name.empty() && HasControl(name) && std::string_view(&*at, static_cast<std::size_t>(message.cend() - at)).starts_with(name)) {
      shown += shownName;
      at += static_cast<std::ptrdiff_t>(name.size());
    } else if (IsControl(*at)) {
      shown += EscapedRun(at, message.cend());
    } else {
      shown += *at++;
    }
  }
  return shown;
}

}  // namespace cli
