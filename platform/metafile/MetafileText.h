// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The text of metafile records: UTF-16 in enhanced metafiles' wide records,
// bytes of the Windows Western code page (1252) elsewhere.
#pragma once

#include <QString>

#include "platform/metafile/MetafileRecords.h"

// Up to `units` UTF-16 code units; with stopAtNul, up to the first NUL.
inline QString Utf16Text(ByteView bytes, std::uint64_t units, bool stopAtNul) {
  QString text;
  for (std::uint64_t i = 0; i < units && bytes.Has(i * 2, 2); ++i) {
    const char16_t unit = bytes.U16(i * 2);
    if (unit == 0 && stopAtNul) break;
    text.append(QChar(unit));
  }
  return text;
}

// Bytes in code page 1252, which differs from Latin-1 only at 0x80 to 0x9F.
inline QString AnsiText(ByteView bytes, bool stopAtNul = false) {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.Size()));
  for (std::size_t i = 0; i < bytes.Size(); ++i) {
    const std::uint8_t byte = bytes.U8(i);
    if (byte == 0 && stopAtNul) break;
    text.append(QChar(byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : char16_t{byte}));
  }
  return text;
}

// Bytes taken as code units as they are: glyph indices, or characters of
// which only the low byte was kept.
inline QString ByteUnits(ByteView bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.Size()));
  for (std::size_t i = 0; i < bytes.Size(); ++i) text.append(QChar(char16_t{bytes.U8(i)}));
  return text;
}
