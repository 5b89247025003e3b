// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/ini/IniFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/system/FileIO.h"
#include "platform/system/SysUtils.h"

namespace {

// Values come back through a 2048-byte buffer that ends with a NUL, as on Windows.
constexpr std::size_t kMaxValueLength = 2047;
// Far beyond any settings file; a bigger file is not one of ours.
constexpr std::size_t kMaxFileSize = std::size_t{16} << 20;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

bool IsQuotedPair(std::string_view text) {
  return text.size() >= 2 && IsQuote(text.front()) && text.front() == text.back();
}

// One line of the file: its text runs from begin to end, without the line
// break; the next line starts at next.
struct Line {
  std::size_t begin;
  std::size_t end;
  std::size_t next;
  bool hasLineBreak;
};

// A line ends at CR LF, LF or a lone CR alike, as files from any system may
// end theirs.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  // An editor's byte order mark would otherwise spoil the first section name.
  std::size_t begin = text.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
  while (begin < text.size()) {
    const std::size_t end = std::min(text.find_first_of("\r\n", begin), text.size());
    std::size_t next = end;
    if (next < text.size()) next += text.compare(next, 2, "\r\n") == 0 ? 2 : 1;
    lines.push_back({begin, end, next, end < text.size()});
    begin = next;
  }
  return lines;
}

std::string_view LineText(std::string_view text, const Line& line) {
  return text.substr(line.begin, line.end - line.begin);
}

enum class LineKind { kOther, kSection, kKey };

struct ParsedLine {
  LineKind kind = LineKind::kOther;
  std::string_view name;   // the section or key name, trimmed
  std::string_view value;  // a key's value, trimmed, quotes still on
  std::size_t valueOffset = 0;  // where a key's value starts within the line
};

ParsedLine ParseLine(std::string_view line) {
  ParsedLine parsed;
  const std::string_view content = Trimmed(line);
  if (content.empty() || content.front() == ';') return parsed;
  if (content.front() == '[') {
    const std::size_t close = content.find(']');
    if (close != std::string_view::npos) {
      parsed.kind = LineKind::kSection;
      parsed.name = Trimmed(content.substr(1, close - 1));
    }
    return parsed;
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return parsed;
  std::size_t valueStart = equals + 1;
  while (valueStart < line.size() && IsBlank(line[valueStart])) ++valueStart;
  parsed.kind = LineKind::kKey;
  parsed.name = Trimmed(line.substr(0, equals));
  parsed.value = Trimmed(line.substr(valueStart));
  parsed.valueOffset = valueStart;
  return parsed;
}

// Where a key stands in the file: the first section of that name and the
// first key of that name inside it.
struct KeyPlace {
  std::optional<std::size_t> section;  // line index of the section's header
  std::optional<std::size_t> key;      // line index of the key
  std::size_t lastKeyOrHeader = 0;     // where a missing key goes after
};

KeyPlace FindKey(std::string_view text, const std::vector<Line>& lines, std::string_view section,
                 std::string_view key) {
  KeyPlace place;
  section = Trimmed(section);
  key = Trimmed(key);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ParsedLine parsed = ParseLine(LineText(text, lines[i]));
    if (parsed.kind == LineKind::kSection) {
      if (place.section) break;  // the end of our section
      if (SameName(parsed.name, section)) {
        place.section = i;
        place.lastKeyOrHeader = i;
      }
    } else if (parsed.kind == LineKind::kKey && place.section) {
      place.lastKeyOrHeader = i;
      if (SameName(parsed.name, key)) {
        place.key = i;
        break;
      }
    }
  }
  return place;
}

std::string_view Unquoted(std::string_view value) {
  return IsQuotedPair(value) ? value.substr(1, value.size() - 2) : value;
}

// Surrounding blanks and a surrounding pair of quotes would be taken off on
// reading, so such a value is written inside quotes to come back unchanged.
std::string Encoded(const std::string& value) {
  const bool needsQuotes =
      !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) || IsQuotedPair(value));
  return needsQuotes ? "\"" + value + "\"" : value;
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The first line break of the file sets the one that added lines get.
std::string LineBreakOf(std::string_view text, const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    if (line.hasLineBreak) return std::string(text.substr(line.end, line.next - line.end));
  }
  return "\n";
}

std::optional<std::string> ReadFileText(const std::string& fileName) {
  try {
    const FileBytes bytes = ReadWholeFile(fileName, kMaxFileSize);
    return std::string(bytes.begin(), bytes.end());
  } catch (const EFOpenError&) {
    return std::nullopt;
  }
}

// The file's text before a write: empty when there is no file yet. A file
// that exists but cannot be read is not overwritten, or its content would be lost.
std::string TextToUpdate(const std::string& fileName) {
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
  // Replacing the file through a new one would get round its write protection.
  if (::access(fileName.c_str(), W_OK) != 0) {
    const int error = errno;  // building the message may change errno
    throw EIniFileException("Cannot write to " + Quoted(fileName) + ": " + SystemErrorText(error));
  }
  try {
    const FileBytes bytes = ReadWholeFile(fileName, kMaxFileSize);
    return std::string(bytes.begin(), bytes.end());
  } catch (const EFOpenError& error) {
    throw EIniFileException(error.Message());
  }
}

}  // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
  const std::optional<std::string> text = ReadFileText(fileName_);
  if (!text) return fallback;
  const std::vector<Line> lines = SplitLines(*text);
  const KeyPlace place = FindKey(*text, lines, section, key);
  if (!place.key) return fallback;
  const Line& line = lines[*place.key];
  const ParsedLine parsed = ParseLine(LineText(*text, line));
  return std::string(Unquoted(parsed.value).substr(0, kMaxValueLength));
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
    throw EIniFileException("Cannot write key " + Quoted(key) + " of section " + Quoted(section) + " to " +
                            Quoted(fileName_) + ": a line break may not be part of a name or a value");
  }
  const std::string text = TextToUpdate(fileName_);
  const std::vector<Line> lines = SplitLines(text);
  const std::string lineBreak = LineBreakOf(text, lines);
  const KeyPlace place = FindKey(text, lines, section, key);

  std::string updated;
  if (place.key) {
    // Only the value changes: the key's spelling and the blanks around "=" stay.
    const Line& line = lines[*place.key];
    const ParsedLine parsed = ParseLine(LineText(text, line));
    updated = text.substr(0, line.begin + parsed.valueOffset) + Encoded(value) + text.substr(line.end);
  } else if (place.section) {
    const Line& after = lines[place.lastKeyOrHeader];
    // A last line without a line break gets one.
    updated = after.hasLineBreak ? text.substr(0, after.next) : text.substr(0, after.end) + lineBreak;
    updated += key + "=" + Encoded(value) + lineBreak + text.substr(after.next);
  } else {
    updated = text;
    if (!lines.empty() && !lines.back().hasLineBreak) updated += lineBreak;
    updated += "[" + section + "]" + lineBreak + key + "=" + Encoded(value) + lineBreak;
  }

  try {
    WriteWholeFile(fileName_, reinterpret_cast<const std::uint8_t*>(updated.data()), updated.size());
  } catch (const EFCreateError& error) {
    throw EIniFileException(error.Message());
  }
}
