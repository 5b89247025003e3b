// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/widgets/QtStrings.h"

#include <cstdint>

namespace {

// Converts between byte strings and Qt's UTF-16 without losing a byte. ToQString walks the bytes
// with ValidSequence, writing a decoded character as one or two units and a byte that starts no
// valid sequence as a lone surrogate. FromQString turns those surrogates back into bytes and
// encodes the rest through AppendUtf8. The round trip relies on ValidSequence refusing encoded
// surrogates, so that an escape unit made here stands only for a raw byte.
constexpr char16_t kEscapeBase = 0xDC00;  // U+DC80 to U+DCFF hold the bytes 0x80 to 0xFF

// The length of the valid UTF-8 sequence at text[i] and its code point, or 0
// when none starts there: overlong forms, surrogates and code points past
// U+10FFFF are not valid.
int ValidSequence(const std::string& text, std::size_t i, char32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  int length = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1Fu;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0Fu;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07u;
    minimum = 0x10000;
  } else {
    return 0;
  }
  // Checked before any continuation byte is read, so a sequence cut short by the end of the text
  // gives 0 and the caller escapes its bytes one by one.
  if (i + static_cast<std::size_t>(length) > text.size()) return 0;
  for (int k = 1; k < length; ++k) {
    const std::uint8_t next = byte(i + static_cast<std::size_t>(k));
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (next & 0x3Fu);
  }
  // The lead byte alone does not rule out these forms: E0 80 80 decodes to 0, below the minimum
  // 0x800, and ED A0 80 to the surrogate U+D800.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

QString ToQString(const std::string& text) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (std::size_t i = 0; i < text.size();) {
    char32_t codePoint = 0;
    const int length = ValidSequence(text, i, codePoint);
    if (length == 0) {
      // Only one byte is consumed, so that a valid sequence right after it is still found: the
      // bytes E9 41 give U+DCE9, then "A".
      out += QChar(static_cast<char16_t>(kEscapeBase + static_cast<std::uint8_t>(text[i])));
      ++i;
      continue;
    }
    if (codePoint >= 0x10000) {
      out += QChar(QChar::highSurrogate(codePoint));
      out += QChar(QChar::lowSurrogate(codePoint));
    } else {
      out += QChar(static_cast<char16_t>(codePoint));
    }
    i += static_cast<std::size_t>(length);
  }
  return out;
}

std::string FromQString(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    // Pairs must be tested before escapes, because the low half of a real pair can lie in the
    // escape range: U+1F480 is D83D DC80.
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
      AppendUtf8(out, QChar::surrogateToUcs4(unit, text[++i].unicode()));
    } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
      out += static_cast<char>(unit - kEscapeBase);
    } else if (QChar::isSurrogate(unit)) {
      AppendUtf8(out, 0xFFFD);  // no byte and no character: as Qt itself writes it
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}
