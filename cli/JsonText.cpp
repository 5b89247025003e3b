// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/JsonText.h"

namespace cli {

namespace {

// The length of the valid UTF-8 sequence that starts text, or 0 when none
// does: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t Utf8Length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

constexpr char kHex[] = "0123456789abcdef";

// A control character, as JSON writes it.
std::string Escaped(unsigned char byte) { return std::string("\\u00") + kHex[byte >> 4] + kHex[byte & 15]; }

// A byte that is no part of UTF-8, as the lone surrogate U+DC80 + byte that
// Python's surrogateescape (and so os.fsencode) turns back into the byte.
std::string EscapedByte(unsigned char byte) { return std::string("\\udc") + kHex[byte >> 4] + kHex[byte & 15]; }

}  // namespace

std::string JsonString(std::string_view bytes) {
  std::string json = "\"";
  while (!bytes.empty()) {
    const auto byte = static_cast<unsigned char>(bytes.front());
    const std::size_t length = Utf8Length(bytes);
    if (length == 0) {
      json += EscapedByte(byte);
      bytes.remove_prefix(1);
      continue;
    }
    switch (byte) {
      case '"': json += "\\\""; break;
      case '\\': json += "\\\\"; break;
      case '\n': json += "\\n"; break;
      case '\r': json += "\\r"; break;
      case '\t': json += "\\t"; break;
      default:
        if (byte < 0x20) {
          json += Escaped(byte);
        } else {
          json.append(bytes.substr(0, length));
        }
    }
    bytes.remove_prefix(length);
  }
  return json + "\"";
}

}  // namespace cli
